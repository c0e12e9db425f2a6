// When the live view switches from the pairing screen to the camera feed, and how it appears.
import { useEffect, useLayoutEffect, useRef, useState } from "react";

/** Long enough for both ticks of the pairing checklist to be seen. */
export const FEED_REVEAL_DELAY_MS = 700;

export interface LiveFeed {
  /** A camera streams and the feed is to be shown. */
  feedReady: boolean;
  /** The feed fades in when it appears; not when a camera was streaming as the page opened. */
  fadeIn: boolean;
}

export function useLiveFeed(anyCameraConnected: boolean, hasRemotePeer: boolean): LiveFeed {
  const [connectedAtMount] = useState(anyCameraConnected);
  const [feedReady, setFeedReady] = useState(anyCameraConnected);
  const shownBefore = useRef(anyCameraConnected);
  const peerJoined = useRef(hasRemotePeer);
  useLayoutEffect(() => {
    peerJoined.current = hasRemotePeer;
  });

  useEffect(() => {
    if (!anyCameraConnected) {
      setFeedReady(false);
      return;
    }
    const show = () => {
      shownBefore.current = true;
      setFeedReady(true);
    };
    if (shownBefore.current || !peerJoined.current) {
      show();
      return;
    }
    const timer = setTimeout(show, FEED_REVEAL_DELAY_MS);
    return () => clearTimeout(timer);
  }, [anyCameraConnected]);

  return { feedReady, fadeIn: !connectedAtMount };
}

/** False at first when `enabled`, then true two animation frames later, once painted unseen. */
export function useFadeIn(enabled: boolean): boolean {
  const [visible, setVisible] = useState(!enabled);
  useEffect(() => {
    if (!enabled) return;
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => setVisible(true));
    });
    return () => cancelAnimationFrame(frame);
  }, [enabled]);
  return visible;
}
