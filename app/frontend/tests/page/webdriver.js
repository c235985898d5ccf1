// A small W3C WebDriver client over fetch: just what the Page driver needs.
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export class WebDriverError extends Error {
  constructor(method, path, status, value) {
    super(`${method} ${path}: ${status} ${value?.error ?? ""} ${value?.message ?? ""}`.trim());
    this.value = value;
  }
}

export class WebDriver {
  constructor(base) {
    this.base = base;
    this.session = null;
  }

  async request(method, path, body) {
    const res = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json; charset=utf-8" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    const json = text ? JSON.parse(text) : {};
    if (!res.ok) throw new WebDriverError(method, path, res.status, json.value);
    return json.value;
  }

  s(path) {
    return `/session/${this.session}${path}`;
  }

  async newSession(capabilities) {
    const value = await this.request("POST", "/session", { capabilities: { alwaysMatch: capabilities } });
    this.session = value.sessionId;
    return value;
  }

  async deleteSession() {
    if (!this.session) return;
    const id = this.session;
    this.session = null;
    await this.request("DELETE", `/session/${id}`).catch(() => {});
  }

  navigate(url) {
    return this.request("POST", this.s("/url"), { url });
  }

  execute(script, args = []) {
    return this.request("POST", this.s("/execute/sync"), { script, args });
  }

  executeAsync(script, args = []) {
    return this.request("POST", this.s("/execute/async"), { script, args });
  }

  async find(css) {
    const value = await this.request("POST", this.s("/element"), { using: "css selector", value: css });
    return value[ELEMENT];
  }

  click(element) {
    return this.request("POST", this.s(`/element/${element}/click`), {});
  }

  clear(element) {
    return this.request("POST", this.s(`/element/${element}/clear`), {});
  }

  sendKeys(element, text) {
    return this.request("POST", this.s(`/element/${element}/value`), { text });
  }

  actions(actions) {
    return this.request("POST", this.s("/actions"), { actions });
  }

  screenshot() {
    return this.request("GET", this.s("/screenshot"));
  }

  setTimeouts(timeouts) {
    return this.request("POST", this.s("/timeouts"), timeouts);
  }

  setWindowRect(rect) {
    return this.request("POST", this.s("/window/rect"), rect);
  }

  static elementRef(id) {
    return { [ELEMENT]: id };
  }
}
