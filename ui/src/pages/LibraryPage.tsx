import { NavigationLayout } from "../layouts/NavigationLayout";

export function LibraryPage() {
  return (
    <NavigationLayout>
      <main className="h-full overflow-y-auto p-6">
        <h2 className="text-2xl font-semibold">Library</h2>
      </main>
    </NavigationLayout>
  );
}
