import { createWebKitShell } from "./lib/bridge";
import { start } from "./main";

start(createWebKitShell());
