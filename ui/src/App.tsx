import { Suspense, useLayoutEffect, useRef } from "react";
import { QueryClientProvider } from "@tanstack/react-query";
import { BrowserRouter, Navigate, Route, Routes } from "react-router";
import { ErrorBoundary } from "./Components/ErrorBoundary";
import { Toaster } from "./Components/ui/Toaster";
import { UpdateOverlay } from "./Components/UpdateOverlay";
import { useAppUpdater } from "./hooks/useAppUpdater";
import { lazyPage } from "./lib/lazyPage";
import { errorText, showWindow } from "./lib/nativeBridge";
import { queryClient } from "./lib/queryClient";
import { ViewerPage } from "./pages/ViewerPage";
import { ExportRunProvider } from "./providers/ExportRunProvider";
import { RehabSessionProvider } from "./providers/RehabSessionProvider";
import { SettingsProvider } from "./providers/SettingsProvider";
import { TakeFilesProvider } from "./providers/TakeFilesProvider";

// The live view is the first screen; the other pages load after it has been painted.
const LibraryPage = lazyPage(() => import("./pages/LibraryPage").then((m) => m.LibraryPage));
const SettingsPage = lazyPage(() => import("./pages/SettingsPage").then((m) => m.SettingsPage));
const PreviewPage = lazyPage(() => import("./pages/PreviewPage").then((m) => m.PreviewPage));

export function preloadPages(): Promise<unknown> {
  return Promise.all([LibraryPage.preload(), SettingsPage.preload(), PreviewPage.preload()]);
}

/** Matched in this order; both redirects replace the current history entry. */
export function AppRoutes() {
  return (
    <Suspense>
      <Routes>
        <Route path="/" element={<ViewerPage />} />
        <Route path="/library" element={<LibraryPage />} />
        <Route path="/settings" element={<SettingsPage />} />
        <Route path="/preview/:videoId" element={<PreviewPage />} />
        <Route path="/export" element={<Navigate to="/library" replace />} />
        <Route path="*" element={<Navigate to="/" replace />} />
      </Routes>
    </Suspense>
  );
}

// Its own component, so that download progress re-renders the card and not the pages.
function AppUpdateCard() {
  const updater = useAppUpdater();
  if (!updater.updateAvailable) return null;
  return (
    <UpdateOverlay
      updateInfo={updater.updateInfo}
      onInstall={() => void updater.installUpdate()}
      onDismiss={updater.dismissUpdate}
      updateState={updater.updateState}
      downloadProgress={updater.downloadProgress}
      error={updater.error}
    />
  );
}

export function AppContent() {
  return (
    <>
      <AppUpdateCard />
      <Toaster />
      <BrowserRouter>
        <AppRoutes />
      </BrowserRouter>
    </>
  );
}

export function App() {
  // StrictMode runs effects twice on the same instance; the ref survives that, so the window is
  // asked to show exactly once. A layout effect asks as soon as the first render is in the
  // document: a passive one waits for a later task, after the frame's animation callbacks.
  const shown = useRef(false);
  useLayoutEffect(() => {
    if (shown.current) return;
    shown.current = true;
    showWindow().catch((reason: unknown) => {
      console.error("[WINDOW] Failed to show the window:", errorText(reason));
    });
  }, []);

  return (
    <ErrorBoundary>
      <QueryClientProvider client={queryClient}>
        <SettingsProvider>
          <RehabSessionProvider>
            <ExportRunProvider>
              <TakeFilesProvider>
                <AppContent />
              </TakeFilesProvider>
            </ExportRunProvider>
          </RehabSessionProvider>
        </SettingsProvider>
      </QueryClientProvider>
    </ErrorBoundary>
  );
}
