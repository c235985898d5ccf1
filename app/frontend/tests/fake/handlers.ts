// Every back-end command the fake answers, by area; each later screen adds the commands its views
// send in a file of its area.
import type { Handlers } from "./fake-shell";
import { integrationHandlers } from "./handlers/integration";
import { lockHandlers } from "./handlers/lock";
import { operationHandlers } from "./handlers/operations";
import { passwordHandlers } from "./handlers/passwords";
import { pdfIdentifyHandlers } from "./handlers/pdfidentify";
import { recoveryHandlers } from "./handlers/recovery";
import { settingsHandlers } from "./handlers/settings";
import { settingsFrameHandlers } from "./handlers/settingsframe";
import { settingsPagesHandlers } from "./handlers/settingspages";
import { smallWindowHandlers } from "./handlers/smallwindows";
import { windowHandlers } from "./handlers/windows";

export { queueLaunchRequest } from "./handlers/windows";

export const backendHandlers: Handlers = {
  ...windowHandlers,
  ...settingsHandlers,
  ...lockHandlers,
  ...integrationHandlers,
  ...operationHandlers,
  ...passwordHandlers,
  ...pdfIdentifyHandlers,
  ...settingsFrameHandlers,
  ...settingsPagesHandlers,
  ...recoveryHandlers,
  ...smallWindowHandlers,
};
