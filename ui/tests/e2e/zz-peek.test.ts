import { it } from "vitest";
import { openApp, startHeadless, invokeInPage } from "/work/main/ui/tests/e2e/harness";
it("peek", async () => {
  const core = await startHeadless();
  const app = await openApp(core);
  await app.page.getByLabel("Name").fill("Ada");
  await app.page.getByRole("button", { name: "Greet" }).click();
  await app.page.waitForTimeout(500);
  await app.page.screenshot({ path: "/tmp/peek.png" });
  console.log(JSON.stringify(await invokeInPage(app.page, "greet", { name: "Ada" })));
  console.log("URL", app.page.url().replace(/[0-9a-f]{16,}/g, "<hex>"));
  console.log("CONSOLE", app.console);
  await app.close();
  console.log("EXIT", await core.stop());
  console.log("STDOUT", core.stdout.map(l => l.replace(/[0-9a-f]{16,}/g, "<hex>")));
  console.log("STDERR", core.stderr.slice(0, 20));
  await core.dispose();
}, 60000);
