import type { ViewPreset } from "../../hooks/useViewPresets";
import type { Camera } from "../../lib/signaling/cameraLinks";
import { cn } from "../../lib/utils";
import { calculateSideBySideLayout } from "../../utils/layoutCalculator";
import { Kbd } from "../ui/Kbd";

export interface ViewMiniMapProps {
  views: ViewPreset[];
  activeViewId: string | null;
  onViewSelect: (id: string) => void;
  cameras: ReadonlyMap<string, Camera>;
  canvasWidth: number;
  canvasHeight: number;
  /** The swap is in effect: "view3" then shows its two cameras the other way round. */
  swapped?: boolean;
}

const THUMBNAIL_HEIGHT = 40;

/** One camera's box, in percent of the thumbnail. */
interface Box {
  key: string;
  left: number;
  top: number;
  width: number;
  height: number;
  text: string;
}

const fullBox = (key: string, text: string): Box => ({
  key,
  left: 0,
  top: 0,
  width: 100,
  height: 100,
  text,
});

function pictureRatio(camera: Camera | undefined): number | null {
  return camera?.width && camera.height ? camera.width / camera.height : null;
}

function boxesFor(
  cameraIds: readonly string[],
  layout: string,
  cameras: ReadonlyMap<string, Camera>,
  thumbnailWidth: number,
): Box[] {
  const thumbnailRatio = thumbnailWidth / THUMBNAIL_HEIGHT;
  if (layout === "single" && cameraIds.length >= 1) {
    const uuid = cameraIds[0] as string;
    const camera = cameras.get(uuid);
    const text = String(camera?.number ?? 1);
    const ratio = pictureRatio(camera);
    if (ratio === null) return [fullBox(uuid, text)];
    if (ratio > thumbnailRatio) {
      const height = (100 / ratio) * thumbnailRatio;
      return [{ key: uuid, left: 0, top: (100 - height) / 2, width: 100, height, text }];
    }
    const width = (100 * ratio) / thumbnailRatio;
    return [{ key: uuid, left: (100 - width) / 2, top: 0, width, height: 100, text }];
  }
  if (layout === "sideBySide" && cameraIds.length === 2) {
    const pair = cameraIds.map((uuid) => ({ uuid, camera: cameras.get(uuid) }));
    const ratios = pair.map(({ camera }) => pictureRatio(camera));
    if (ratios.every((ratio) => ratio !== null)) {
      // The thumbnail's own pixel size, so its gaps come out as the 1-pixel line they scale to.
      const placed = calculateSideBySideLayout(
        pair.map(({ uuid, camera }, index) => ({
          uuid,
          aspectRatio: ratios[index] as number,
          number: camera?.number ?? 1,
        })),
        thumbnailWidth,
        THUMBNAIL_HEIGHT,
      );
      return placed.map(({ video, x, y, width, height }) => ({
        key: video.uuid,
        left: (x / thumbnailWidth) * 100,
        top: (y / THUMBNAIL_HEIGHT) * 100,
        width: (width / thumbnailWidth) * 100,
        height: (height / THUMBNAIL_HEIGHT) * 100,
        text: String(video.number),
      }));
    }
    return pair.map(({ uuid, camera }, index) => ({
      key: uuid,
      left: index * 50,
      top: 0,
      width: 50,
      height: 100,
      text: String(camera?.number ?? index + 1),
    }));
  }
  return [fullBox("other", "1")];
}

/** The preset thumbnails: one button per preset, each a miniature of what it shows. */
export function ViewMiniMap({
  views,
  activeViewId,
  onViewSelect,
  cameras,
  canvasWidth,
  canvasHeight,
  swapped = false,
}: ViewMiniMapProps) {
  const thumbnailWidth = (THUMBNAIL_HEIGHT * canvasWidth) / canvasHeight;
  return (
    <div className="flex gap-[12px] opacity-50">
      {views.map((view) => {
        const cameraIds =
          swapped && view.id === "view3" ? [...view.cameras].reverse() : view.cameras;
        return (
          <div key={view.id} className="flex flex-col items-center gap-[4px]">
            <button
              type="button"
              title={`${view.label} (Press ${view.keyBinding})`}
              onClick={() => onViewSelect(view.id)}
              className={cn(
                "peer relative cursor-pointer overflow-hidden rounded-md",
                "bg-minimap-background transition-opacity",
                view.id === activeViewId ? "opacity-100" : "opacity-40 hover:opacity-90",
              )}
              style={{ width: thumbnailWidth, height: THUMBNAIL_HEIGHT }}
            >
              {boxesFor(cameraIds, view.layout, cameras, thumbnailWidth).map((box) => (
                <span
                  key={box.key}
                  data-testid="minimap-camera"
                  className={cn(
                    "absolute flex items-center justify-center rounded-sm border",
                    "border-minimap-border bg-minimap-active",
                    "text-[10px] font-bold text-minimap-text",
                  )}
                  style={{
                    left: `${box.left}%`,
                    top: `${box.top}%`,
                    width: `${box.width}%`,
                    height: `${box.height}%`,
                  }}
                >
                  {box.text}
                </span>
              ))}
            </button>
            <Kbd className="invisible peer-hover:visible">{view.keyBinding}</Kbd>
          </div>
        );
      })}
    </div>
  );
}
