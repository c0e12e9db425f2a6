// Turns each new picture of a camera's video element into an image bitmap for the recorders, at
// the camera's own rate: one bitmap per presented frame where the element reports frames, else a
// poll at about 30 a second.

const POLL_INTERVAL_MS = 33;
// HTMLMediaElement.HAVE_CURRENT_DATA, spelled out so that tests need no media element.
const HAVE_CURRENT_DATA = 2;

type FrameCallbackVideo = HTMLVideoElement & {
  requestVideoFrameCallback(callback: () => void): number;
  cancelVideoFrameCallback(handle: number): void;
};

function offersFrameCallbacks(video: HTMLVideoElement): video is FrameCallbackVideo {
  return (
    typeof (video as Partial<FrameCallbackVideo>).requestVideoFrameCallback === "function" &&
    typeof (video as Partial<FrameCallbackVideo>).cancelVideoFrameCallback === "function"
  );
}

/**
 * Hands `consume` a bitmap of every new frame of `video` until the returned release is called.
 * The consumer owns each bitmap it is given and must close it.
 */
export function bindLastBitmapCache(
  video: HTMLVideoElement,
  consume: (bitmap: ImageBitmap) => void,
): () => void {
  let released = false;

  const capture = () => {
    if (video.paused || video.readyState < HAVE_CURRENT_DATA) return;
    createImageBitmap(video).then(
      (bitmap) => {
        // A bitmap that finishes after the release has no owner left: closing it here is the
        // only way its memory is given back.
        if (released) bitmap.close();
        else consume(bitmap);
      },
      (error: unknown) => console.error("[BitmapCache] Failed to create bitmap:", error),
    );
  };

  if (offersFrameCallbacks(video)) {
    let handle = 0;
    const onFrame = () => {
      capture();
      if (!released) handle = video.requestVideoFrameCallback(onFrame);
    };
    handle = video.requestVideoFrameCallback(onFrame);
    return () => {
      released = true;
      video.cancelVideoFrameCallback(handle);
    };
  }

  const timer = setInterval(capture, POLL_INTERVAL_MS);
  return () => {
    released = true;
    clearInterval(timer);
  };
}
