// The passcode of the fake back end's "lock-passcode" scenario (its FAKE_PASSCODE), and what the page
// says of a typed passcode, alike on the lock screen and in the backup dialog.
export const PASSCODE = "2468";

export const PASSCODE_TEXTS = {
  en: {
    four: "Enter 4 digits.",
    tries: (n) => `Wrong passcode. After ${n} more ${n === 1 ? "mistake" : "mistakes"}, you cannot enter it for a while.`,
    until: (time) => `Wrong passcode. You cannot enter it until ${time}.`,
  },
  ja: {
    four: "数字 4 桁で入力してください。",
    tries: (n) => `パスコードが違います。あと ${n} 回まちがえると、しばらく入力できません。`,
    until: (time) => `パスコードが違います。${time} まで入力できません。`,
  },
};
