// What a test page hands pusher-js to join the signaling stand-in's presence channel as a raw
// member, the way the phone page and the desktop do: the socket goes back to the stand-in that
// served the page, and the channel authorisation asks for the given role.

export type StandInMember =
  | { role: "owner"; session_secret: string }
  | { role: "phone"; client_id: string };

/** Options for `new Pusher(key, options)` in a page the stand-in served at `pageUrl`. */
export function standInPusherOptions(pageUrl: string, member: StandInMember) {
  const { hostname, port } = new URL(pageUrl);
  return {
    cluster: "local",
    wsHost: hostname,
    wssPort: Number(port),
    forceTLS: true,
    enabledTransports: ["ws", "wss"],
    disableStats: true,
    channelAuthorization: {
      endpoint: "/api/signaling/broadcasting/auth",
      transport: "ajax",
      params: member,
    },
  };
}
