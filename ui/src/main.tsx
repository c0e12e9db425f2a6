import { STARTUP_TIME } from "./startupTime";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App, preloadPages } from "./App";
import { APP_VERSION, DEV_TELEMETRY } from "./constants/app";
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

// The analytics client and the other pages are not needed for the first screen, so they load
// once it has been painted.
scheduleStartupReport(STARTUP_TIME, () => {
  // A page that fails to load fails again when it is shown, and the error card says so.
  preloadPages().catch(() => {});
  return initAnalytics({
    appVersion: APP_VERSION,
    production: import.meta.env.PROD,
    devTelemetry: DEV_TELEMETRY,
  });
});
