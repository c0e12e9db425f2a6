// The settings page: exercise management, preferences and privacy, opened on a section by links.
import { useEffect, useState } from "react";
import { useLocation } from "react-router";
import { ExerciseManagementList } from "../Components/exercises/ExerciseManagementList";
import { PreferencesSection } from "../Components/settings/PreferencesSection";
import { SwitchSetting } from "../Components/settings/SettingControls";
import { useUpdateCheck } from "../hooks/useUpdateCheck";
import { NavigationLayout } from "../layouts/NavigationLayout";
import {
  readSettingsLink,
  resolveSettingsExerciseView,
  resolveSettingsSection,
  type SettingsExerciseView,
  type SettingsSection,
} from "../utils/routeState";
import { cn } from "../lib/utils";
import { useSettingsContext } from "../providers/SettingsProvider";

const SECTIONS: { id: SettingsSection; label: string }[] = [
  { id: "exercises", label: "Exercises" },
  { id: "preferences", label: "Preferences" },
  { id: "privacy", label: "Privacy" },
];

function PrivacySection() {
  const { settings, updateTelemetryEnabled } = useSettingsContext();
  return (
    <SwitchSetting
      label="Help improve Quorbis"
      description={
        "Send anonymous diagnostics to fix bugs and improve performance. Your videos and " +
        "personal data always stay private on your computer."
      }
      checked={settings.telemetryEnabled}
      onChange={updateTelemetryEnabled}
    />
  );
}

export function SettingsPage() {
  const location = useLocation();
  const [section, setSection] = useState<SettingsSection>(() =>
    resolveSettingsSection(readSettingsLink(location.search, location.state).section),
  );
  const [view, setView] = useState<SettingsExerciseView>(() =>
    resolveSettingsExerciseView(readSettingsLink(location.search, location.state).exerciseView),
  );
  const updateCheck = useUpdateCheck();

  // A link followed while the page is shown moves it only by the values the link carries.
  useEffect(() => {
    const link = readSettingsLink(location.search, location.state);
    if (link.section !== undefined) setSection(resolveSettingsSection(link.section));
    if (link.exerciseView !== undefined) setView(resolveSettingsExerciseView(link.exerciseView));
  }, [location.search, location.state]);

  return (
    <NavigationLayout>
      <div className="flex h-full">
        <nav className="flex w-72 shrink-0 flex-col gap-1 border-r p-4" aria-label="Settings">
          <h1 className="mb-3 px-3 text-lg font-semibold">Settings</h1>
          {SECTIONS.map((entry) => (
            <button
              key={entry.id}
              type="button"
              aria-current={entry.id === section ? "page" : undefined}
              onClick={() => setSection(entry.id)}
              className={cn(
                "rounded-md px-3 py-2 text-left text-sm font-medium",
                entry.id === section ? "bg-accent text-accent-foreground" : "hover:bg-muted",
              )}
            >
              {entry.label}
            </button>
          ))}
        </nav>
        <main className="min-w-0 flex-1 overflow-y-auto p-8">
          {section === "exercises" && (
            <section className="w-full">
              <h2 className="mb-6 text-2xl font-semibold">Exercises</h2>
              {/* A link that changes the view starts the management afresh in that view. */}
              <ExerciseManagementList key={view} initialView={view} />
            </section>
          )}
          {section === "preferences" && (
            <section className="max-w-2xl">
              <h2 className="mb-2 text-2xl font-semibold">Preferences</h2>
              <PreferencesSection updateCheck={updateCheck} />
            </section>
          )}
          {section === "privacy" && (
            <section className="max-w-2xl">
              <h2 className="mb-2 text-2xl font-semibold">Privacy</h2>
              <PrivacySection />
            </section>
          )}
        </main>
      </div>
    </NavigationLayout>
  );
}
