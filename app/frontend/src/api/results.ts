// The answers of the commands, typed by hand as the views read them; a command missing here
// answers unknown until a view needs its shape.
export interface CommandResults {
  window_ready: null;
  popup_title: null;
  show_main_window: null;
  stage_in_main: null;
  inspect_in_popup: null;
  quick_place: null;
  take_launch_requests: unknown[];
}
