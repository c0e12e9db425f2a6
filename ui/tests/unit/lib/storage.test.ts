import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  getBeeperMode,
  getCameraSwapped,
  getSelectedViewId,
  getWebrtcStatsEnabled,
  setBeeperMode,
  setCameraSwapped,
  setWebrtcStatsEnabled,
  STORAGE_KEYS,
} from "../../../src/lib/storage";

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  localStorage.clear();
});

describe("reading", () => {
  it.each([
    ["15s", "15s"],
    ["10s-5s", "10s-5s"],
    ["off", "off"],
    ["loud", "off"],
    [null, "off"],
  ])("beeper mode %s reads as %s", (stored, mode) => {
    if (stored !== null) localStorage.setItem(STORAGE_KEYS.BEEPER_MODE, stored);
    expect(getBeeperMode()).toBe(mode);
  });

  it.each([
    ["true", true],
    ["false", false],
    ["yes", false],
    [null, false],
  ])("camera swapped %s reads as %s", (stored, swapped) => {
    if (stored !== null) localStorage.setItem(STORAGE_KEYS.CAMERA_SWAPPED, stored);
    expect(getCameraSwapped()).toBe(swapped);
  });

  it("gives the defaults when storage cannot be read", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(getBeeperMode()).toBe("off");
    expect(getCameraSwapped()).toBe(false);
    expect(getSelectedViewId()).toBeNull();
    expect(getWebrtcStatsEnabled()).toBe(false);
  });
});

describe("writing", () => {
  it("stores texts under the table's keys", () => {
    setBeeperMode("10s-5s");
    setCameraSwapped(true);
    expect(localStorage.getItem("mendora_beeper_mode")).toBe("10s-5s");
    expect(localStorage.getItem("mendora_camera_swapped")).toBe("true");
  });

  it("a failing write logs an error, except for the statistics flag, and never throws", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(() => setCameraSwapped(true)).not.toThrow();
    expect(console.error).toHaveBeenCalledTimes(1);
    expect(() => setWebrtcStatsEnabled(true)).not.toThrow();
    expect(console.error).toHaveBeenCalledTimes(1);
  });
});
