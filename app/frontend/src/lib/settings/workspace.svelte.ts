// What a settings page keeps while the settings screen stays open (working copies of templates
// and mail texts), so a visit to another category does not lose it.
export class SettingsWorkspace {
  private readonly kept = new Map<string, unknown>();

  // The page's state under `key`, made by `make` the first time it is asked for.
  keep<T>(key: string, make: () => T): T {
    if (!this.kept.has(key)) this.kept.set(key, make());
    return this.kept.get(key) as T;
  }
}
