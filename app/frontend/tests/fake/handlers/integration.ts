// The machine policy and the offer of the file-manager menus, as the back end answers them.
import { CommandFailure, type Handlers, unlessFails } from "../fake-shell";

export const integrationHandlers: Handlers = {
  policy_status: (_args, fake) => structuredClone(unlessFails(fake.world.policy)),
  // True at most once per data folder: the marker is written when it is offered.
  linux_menu_offer: (_args, fake) => {
    const menu = fake.world.menu;
    if (!menu.offerable || menu.asked || menu.installed) return false;
    menu.asked = true;
    return true;
  },
  linux_menu_add: (_args, fake) => {
    const menu = fake.world.menu;
    if (menu.addFails) throw new CommandFailure(menu.addFails);
    menu.installed = true;
    return { supported: true, platform: "linux", managed: false, classic_menu: true, send_to: false, associations: true };
  },
};
