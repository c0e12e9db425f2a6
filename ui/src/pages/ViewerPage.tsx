import { CameraFeeds } from "../Components/CameraFeeds";
import { BaseLayout } from "../layouts/BaseLayout";
import { NavigationHeader } from "../layouts/NavigationHeader";

export function ViewerPage() {
  return (
    <BaseLayout>
      <div className="flex h-screen flex-col overflow-hidden">
        <NavigationHeader />
        <main className="min-h-0 flex-1 p-6">
          <h2 className="text-2xl font-semibold">Live View</h2>
          <CameraFeeds />
        </main>
      </div>
    </BaseLayout>
  );
}
