export declare function channelSignature(
  appSecret: string,
  socketId: string,
  channelName: string,
  channelData?: string,
): string;
export declare function channelAuth(
  appKey: string,
  appSecret: string,
  socketId: string,
  channelName: string,
  channelData?: string,
): string;
export declare function sameText(a: string, b: string): boolean;
