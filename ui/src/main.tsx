import { STARTUP_TIME } from "./startupTime";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App, preloadPages } from "./App";
import { APP_VERSION, DEV_TELEMETRY } from "./constants/app";
import { preloadFrameDialogs } from "./layouts/frameDialogs";
import { initAnalytics } from "./lib/analytics";
import { installGlobalErrorReporters } from "./startup/errorReporters";
import { scheduleStartupReport } from "./startup/startupReport";
import { scheduleTestTriggerCheck } from "./startup/testTrigger";
import "./index.css";

installGlobalErrorReporters();
scheduleTestTriggerCheck();

const mount = document.getElementById("root");
if (!mount) throw new Error('The document has no element with the id "root"');

createRoot(mount, {
  // The error boundary logs what it catches, with the component stack; React's own line would
  // only repeat it.
  onCaughtError: () => {},
}).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

// The analytics client, the other pages and the dialogs that open on a key are not needed for the
// first screen, so they load once it has been painted.
scheduleStartupReport(STARTUP_TIME, () => {
  // A page that fails to load is tried again when it is shown, and the error card says so if it
  // fails again; a dialog is tried again when it is opened, and a toast tells of a failure.
  preloadPages().catch(() => {});
  preloadFrameDialogs().catch(() => {});
  return initAnalytics({
    appVersion: APP_VERSION,
    production: import.meta.env.PROD,
    devTelemetry: DEV_TELEMETRY,
  });
});
