import { createWebKitShell } from "./lib/bridge";
import { start } from "./main";

void start(createWebKitShell());
