// Facts of this build, filled in by vite.config.ts.
declare const __APP_VERSION__: string;
declare const __BUILD_TIME__: string | null;

export const PRODUCT_NAME = "Quorbis";

/** The package version; the analytics super-property and the Info dialog show the same value. */
export const APP_VERSION: string = __APP_VERSION__;

/** When this bundle was built (ISO 8601), or null for the development server. */
export const BUILD_TIME: string | null = __BUILD_TIME__;

/** Lets a development build start the analytics client, opted in at once. */
export const DEV_TELEMETRY: boolean = import.meta.env.VITE_DEV_TELEMETRY === "true";
