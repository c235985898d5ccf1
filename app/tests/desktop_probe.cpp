// Kesra-ZIP as the tests run it: the program with the test page and a few test-only commands that
// let the page report what it saw (to the file in KESRA_TEST_REPORT) and the tests drive windows.
// The tests also append invoke calls to the file in KESRA_TEST_CONTROL, one JSON line each
// ({"n", "cmd", "args", "label", "via"}): "page" hands the call to the test page of that window,
// "direct" runs it here as if that window had sent it; either way the answer is reported as
// {"scenario": "reply", "data": {"n", "ok", "value" or "error"}}, a direct call's also with "text",
// the reply exactly as sent.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "notices/clipboard_copy.hpp"
#include "start/desktop.hpp"
#include "commands/door.hpp"
#include "probe_jobs.hpp"
#include "test_page.hpp"
#include "shell/pools.hpp"
#include "state/app_state.hpp"
#include "support/hex_text.hpp"

namespace {

using kesra::shell::InvokeCall;
using kesra::shell::Json;

void report(const Json& line) {
    static std::mutex mutex;
    const char* file = std::getenv("KESRA_TEST_REPORT");
    if (!file)
        return;
    const std::lock_guard lock(mutex);
    std::ofstream(file, std::ios::app) << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

// Main thread only, as the commands run there.
std::vector<kesra::shell::Reply>& held_replies() {
    static std::vector<kesra::shell::Reply> replies;
    return replies;
}

Json window_facts(const std::string& label) {
    Json out{{"label", label}, {"exists", kesra::shell::window_exists(label)}};
    if (auto v = kesra::shell::window_visible(label); v.ok())
        out["visible"] = *v;
    if (auto v = kesra::shell::window_minimized(label); v.ok())
        out["minimized"] = *v;
    if (auto v = kesra::shell::window_focused(label); v.ok())
        out["focused"] = *v;
    if (auto v = kesra::shell::window_title(label); v.ok())
        out["title"] = *v;
    if (auto g = kesra::shell::window_inner_geometry(label); g.ok())
        out["inner"] = {g->x, g->y, g->width, g->height};
    if (auto m = kesra::shell::window_monitor(label); m.ok() && *m)
        out["work_area"] = {(*m)->work_area.x, (*m)->work_area.y, (*m)->work_area.width, (*m)->work_area.height};
    return out;
}

// The program's state, from the set-up step on; the control file's direct calls reach it here.
kesra::app::AppState* probe_state = nullptr;

bool test_command(kesra::app::AppState* state, InvokeCall& call) {
    const std::string& name = call.command;
    const Json& args = call.args;
    if (name == "test_scenario") {
        const char* scenario = std::getenv("KESRA_TEST_SCENARIO");
        call.reply.resolve(scenario ? scenario : "ready");
    } else if (name == "test_report") {
        report({{"scenario", args.value("scenario", "")}, {"label", call.label}, {"data", args.value("data", Json())}});
        call.reply.resolve(nullptr);
    } else if (name == "test_echo") {
        call.reply.resolve(args.value("value", Json()));
    } else if (name == "test_fail") {
        call.reply.reject({{"code", "WRONG_PASSWORD"}, {"message", "wrong password"}});
    } else if (name == "test_drop") {
        // A command that loses its reply on a worker: the page still gets an answer.
        auto moved = std::make_shared<InvokeCall>(std::move(call));
        kesra::shell::task_pool().submit([moved]() mutable { moved.reset(); });
    } else if (name == "test_label") {
        call.reply.resolve(call.label);
    } else if (name == "test_slow") {
        const int ms = args.value("ms", 1000);
        auto moved = std::make_shared<InvokeCall>(std::move(call));
        kesra::shell::task_pool().submit([moved, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            moved->reply.resolve(nullptr);
        });
    } else if (name == "test_emit") {
        const int threads = args.value("threads", 1);
        const int count = args.value("count", 1);
        for (int t = 0; t < threads; ++t) {
            std::thread([t, count] {
                for (int n = 0; n < count; ++n)
                    kesra::shell::emit("test://tick", {{"thread", t}, {"n", n}});
            }).detach();
        }
        call.reply.resolve(nullptr);
    } else if (name == "test_emit_to") {
        kesra::shell::emit_to(args.value("label", ""), args.value("event", ""), Json::object());
        call.reply.resolve(nullptr);
    } else if (name == "test_job") {
        const auto id = *kesra::Uuid::parse("00000000-0000-4000-8000-000000000001");
        {
            const std::lock_guard lock(state->job_controls_lock);
            state->job_controls[id] = std::make_shared<kesra::app::JobControl>();
        }
        // The job ends by itself after the time given.
        std::thread([state, id, ms = args.value("ms", 1000)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            const std::lock_guard lock(state->job_controls_lock);
            state->job_controls.erase(id);
        }).detach();
        call.reply.resolve(nullptr);
    } else if (name == "test_clipboard") {
        // Copy, check and clear from a blocking worker, as a password copy does.
        auto moved = std::make_shared<InvokeCall>(std::move(call));
        kesra::shell::blocking_pool().submit([moved, state] {
            Json out;
            const auto copied = state->clipboard->clipboard_copy_verified("kesra clipboard test");
            out["copied"] = copied.ok();
            if (copied.ok()) {
                const auto other = state->clipboard->clipboard_clear_text(*copied + 1);
                out["clearedOther"] = other.ok() && *other;
                const auto cleared = state->clipboard->clipboard_clear_text(*copied);
                out["cleared"] = cleared.ok() && *cleared;
            } else {
                out["error"] = copied.error().message();
            }
            moved->reply.resolve(out);
        });
    } else if (name == "test_copy_auto_clear") {
        auto moved = std::make_shared<InvokeCall>(std::move(call));
        kesra::shell::blocking_pool().submit([moved, state] {
            const auto copied = kesra::app::clipboard_copy_auto_clear(*state, moved->args.value("text", ""),
                                                                      moved->args.value("secs", 1u));
            if (!copied.ok())
                moved->reply.reject(kesra::app::error_dto_to_value(kesra::app::error_dto_from_core(copied.error())));
            else
                moved->reply.resolve(state->pending_clears->load());
        });
    } else if (name == "test_file_dialog") {
        // The back end's own dialog, awaited on a blocking worker as a command awaits it.
        auto moved = std::make_shared<InvokeCall>(std::move(call));
        kesra::shell::blocking_pool().submit([moved, state] {
            kesra::shell::DialogRequest request;
            request.title = moved->args.value("title", "");
            request.parent_label = moved->label;
            const auto chosen = state->services->file_dialog(request);
            if (!chosen.ok()) {
                moved->reply.reject_text(chosen.error().message());
                return;
            }
            Json paths = Json::array();
            for (const auto& p : *chosen)
                paths.push_back(p.string());
            moved->reply.resolve(paths);
        });
    } else if (name == "test_hold") {
        // Keeps the call unanswered until test_release: a call in flight.
        held_replies().push_back(std::move(call.reply));
    } else if (name == "test_release") {
        auto held = std::exchange(held_replies(), {});
        for (auto& reply : held)
            reply.resolve("released");
        call.reply.resolve(held.size());
    } else if (name == "test_env") {
        const char* value = std::getenv(args.value("name", "").c_str());
        call.reply.resolve(value ? Json(value) : Json(nullptr));
    } else if (name == "test_window") {
        const std::string op = args.value("op", "");
        const std::string label = args.value("label", call.label);
        if (op == "minimize")
            (void)kesra::shell::window_minimize(label);
        else if (op == "unminimize")
            (void)kesra::shell::window_unminimize(label);
        else if (op == "close")
            (void)kesra::shell::window_close(label);
        else if (op == "size")
            (void)kesra::shell::window_set_size(label, args.value("width", 100), args.value("height", 100));
        call.reply.resolve(window_facts(label));
    } else {
        return false;
    }
    return true;
}

bool any_command(kesra::app::AppState& state, InvokeCall& call) {
    return test_command(&state, call) || kesra::test::probe_jobs_command(state, call);
}

void direct_call(Json line) {
    InvokeCall call;
    call.command = line.value("cmd", "");
    call.args = line.value("args", Json::object());
    call.label = line.value("label", "main");
    const Json n = line.value("n", Json());
    call.reply = kesra::shell::Reply([n](bool ok, const kesra::SecretString& payload) {
        Json value = Json::parse(payload.view(), nullptr, false);
        // "text" is the reply exactly as sent, keys in the writer's order.
        report({{"scenario", "reply"},
                {"data", {{"n", n}, {"ok", ok}, {ok ? "value" : "error", value}, {"text", std::string(payload.view())}}}});
    });
    if (!probe_state || (!kesra::app::invoke_dispatch(*probe_state, call) && !any_command(*probe_state, call)))
        call.reply.reject_text(kesra::shell::unknown_command_text(call.command));
}

// Follows the control file and hands each new line on.
void control_loop(std::string path) {
    std::size_t done = 0;
    for (;;) {
        std::ifstream in(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        while (done < text.size()) {
            const auto end = text.find('\n', done);
            if (end == std::string::npos)
                break;
            Json line = Json::parse(text.substr(done, end - done), nullptr, false);
            done = end + 1;
            if (!line.is_object())
                continue;
            if (line.value("via", "page") == "direct") {
                kesra::shell::run_on_main([line = std::move(line)]() mutable { direct_call(std::move(line)); });
            } else {
                const std::string label = line.value("label", "main");
                kesra::shell::emit_to(label, "test://invoke", line);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

int main(int argc, char** argv) {
    kesra::test::probe_jobs_setup();
    if (const char* control = std::getenv("KESRA_TEST_CONTROL"))
        std::thread(control_loop, std::string(control)).detach();
    const int status = kesra::app::run_desktop_app(
        argc, argv,
        {.assets = kesra::app::test_page_assets(),
         .extra_commands = any_command,
         .after_setup =
             [](kesra::app::AppState& state) {
                 probe_state = &state;
                 kesra::test::probe_jobs_starters(state);
             },
         .on_second_start =
             [](const kesra::shell::SecondStart& start) {
                 Json argv_hex = Json::array();
                 for (const auto& arg : start.argv)
                     argv_hex.push_back(kesra::test::hex_text(arg));
                 report({{"scenario", "second-start"},
                         {"data", {{"argv", argv_hex}, {"cwd", kesra::test::hex_text(start.cwd)}}}});
             }});
    std::fflush(nullptr);
    std::_Exit(status);
}
