import { NavigationLayout } from "../layouts/NavigationLayout";

export function SettingsPage() {
  return (
    <NavigationLayout>
      <main className="h-full overflow-y-auto p-6">
        <h2 className="text-2xl font-semibold">Settings</h2>
      </main>
    </NavigationLayout>
  );
}
