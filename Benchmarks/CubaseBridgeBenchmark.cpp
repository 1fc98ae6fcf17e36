// The Cubase bridge with a bound 1,024-track project over the Linux stand-in's loopback ports, a MIDI
// Remote script played in this thread: an idle tick (nothing changes), and the turns that settle and
// publish a track insert (or a move, a delete, a rename, or the undo of one), with the longest of them;
// Auto Assign from the front end, and the confirmation of one of its estimates. Event lines are written as
// the host writes them, then dropped.
#include "CubaseBridge.hpp"
#include "EventLog.hpp"
#include "OrvikSysExStream.hpp"
#include "OrvikWire.hpp"
#include "RemovedFolder.hpp"
#include "StandInPortEnd.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::vector<std::string> trackNames(int count, bool inserted) {
    std::vector<std::string> names;
    if (inserted) names.push_back("Inserted");
    for (int i = 1; i <= count; ++i) names.push_back("Track " + std::to_string(i));
    return names;
}

// The MIDI Remote script: answers "bind" and "refresh" with its track list and selection.
class Script {
public:
    explicit Script(const fs::path& standin)
        : commands_(standin / "midi" / "readers", "commands"), feedback_(standin / "midi" / "readers", "feedback") {
        if (!commands_.bindAsReader()) throw std::runtime_error("cannot bind the commands reader");
    }

    void say(json message) {
        message["version"] = 1;
        message["epoch"] = "E1";
        if (!scope_.empty()) message["scope"] = scope_;
        // In pieces of at most a receive buffer, as a port passes a long SysEx message on.
        const std::vector<uint8_t> frame = OrvikWire::encode(message.dump());
        for (size_t at = 0; at < frame.size(); at += 65536)
            feedback_.send(
                std::vector<uint8_t>(frame.begin() + at, frame.begin() + std::min(frame.size(), at + 65536)));
    }
    // "hello" binds where the windows show one project open; beyond the window limit the host cannot
    // tell, and only the activation of the project window in front binds.
    void hello(bool activate = false) { say({{"event", activate ? "activate" : "hello"}, {"driverRevision", "bench"}}); }
    void publish(const std::vector<std::string>& names) {
        names_ = names;
        json tracks = json::array();
        for (size_t i = 0; i < names.size(); ++i) tracks.push_back({{"index", i + 1}, {"name", names[i]}});
        say({{"event", "snapshot"}, {"sequence", ++snapshotSequence_}, {"complete", true}, {"tracks", tracks}});
        say({{"event", "selection"}, {"sequence", ++selectionSequence_}, {"valid", true}, {"index", 2},
             {"name", names[1]}});
    }
    void pulse() {
        say({{"event", "pulse"},
             {"versions", {{"snapshot", snapshotSequence_}, {"selection", selectionSequence_}}}});
    }
    // Answers what the host sent.
    void pump() {
        std::vector<uint8_t> bytes;
        while (commands_.receive(bytes, 0)) {
            for (const std::vector<uint8_t>& body : stream_.receive(bytes)) {
                json command = json::parse(body.begin(), body.end());
                std::string event = command.value("event", "");
                if (event == "bind") {
                    scope_ = command.value("scope", "");
                    publish(names_);
                } else if (event == "refresh") {
                    publish(names_);
                }
            }
        }
    }
    void setNames(std::vector<std::string> names) { names_ = std::move(names); }

private:
    PortEnd commands_;
    PortEnd feedback_;
    OrvikSysExStream stream_;
    std::string scope_;
    std::vector<std::string> names_;
    int64_t snapshotSequence_ = 0;
    int64_t selectionSequence_ = 0;
};

// A tablet bank: its identifier and name.
struct Bank {
    std::string uuid;
    std::string name;
};

// A bank named after each track, its identifier "BANK-" and the name.
std::vector<Bank> banksOfTracks(const std::vector<std::string>& names) {
    std::vector<Bank> banks;
    for (const std::string& track : names)
        banks.push_back({"BANK-" + track, track});
    return banks;
}

// A bridge bound to "Symphony" with the given tracks, each linked to a tablet bank of its name. The
// bridge's clock reads `now` plus the time the tick has taken so far, as the host's clock would.
struct Bound {
    double now = 1;
    std::chrono::steady_clock::time_point tickStart = std::chrono::steady_clock::now();
    std::unique_ptr<CubaseBridge> bridge;
    std::unique_ptr<Script> script;
    int64_t captures = 0;
    int64_t states = 0;

    // `windows` more Cubase windows beside the project window: plug-in editors, the mixer and the like.
    explicit Bound(const char* name, int tracks, int windows = 0)
        : Bound(name, trackNames(tracks, false), banksOfTracks(trackNames(tracks, false)), windows, true) {}
    // The tracks of `names`, every one a row, the tablet holding `banks`; Auto Assign has run when
    // `assigned`.
    Bound(const char* name, const std::vector<std::string>& names, const std::vector<Bank>& tabletBanks,
          int windows, bool assigned) {
        fs::path folder = fs::path(ORVIK_BENCH_WORK_DIR) / name;
        removeFolder(folder);
        fs::create_directories(folder / "standin");
        setenv("ORVIK_STANDIN_DIR", (folder / "standin").c_str(), 1);
        setenv("LOCALAPPDATA", (folder / "local").c_str(), 1);
        std::ofstream(folder / "standin" / "windows.txt")
            << "foreground 0x1a0\nwindow 0x1a0\nprocess 4242\nstarted 133512345678901234\n"
               "executable C:\\\\Cubase13.exe\ntitle Cubase Pro Project - Symphony\n";
        {
            std::ofstream more(folder / "standin" / "windows.txt", std::ios::app);
            for (int window = 0; window < windows; ++window)
                more << "window 0x" << std::hex << 0x1000 + window << std::dec
                     << "\nprocess 4242\nstarted 133512345678901234\nexecutable C:\\\\Cubase13.exe\n"
                        "owner 0x1a0\nclass SteinbergWindowClass\ntitle Symphony - Instrument "
                     << window << ": Kontakt 7\n";
        }
        EventLog::setLineSink([this](std::string_view line) {
            benchmark::DoNotOptimize(line.data());
            static const std::string capture = "{\"event\":\"settled-project-capture\"";
            // The mapping state's keys come in order, "canRecover" first.
            static const std::string mappingState = "{\"canRecover\":";
            if (line.compare(0, capture.size(), capture) == 0) ++captures;
            if (line.compare(0, mappingState.size(), mappingState) == 0) ++states;
        });

        bridge = std::make_unique<CubaseBridge>([this] {
            return now + std::chrono::duration<double>(std::chrono::steady_clock::now() - tickStart).count();
        });
        tick();
        if (!bridge->linkOpen()) throw std::runtime_error("the stand-in ports did not open");
        script = std::make_unique<Script>(folder / "standin");
        script->setNames(names);
        script->hello(windows > 0);
        for (int step = 0; step < 100 && !bridge->session().snapshot(now); ++step) {
            advance(0.1);
            if (step % 3 == 0) script->publish(names);
        }
        if (!bridge->session().snapshot(now)) throw std::runtime_error("the project did not bind");
        for (int step = 0; step < 100 && !bridge->mappings().live(); ++step)
            advance(0.001);

        json sections = json::array();
        json banks = json::array();
        for (const Bank& bank : tabletBanks)
            banks.push_back({{"uuid", bank.uuid},
                             {"name", bank.name},
                             {"sectionName", "All"},
                             {"articulationCount", 1},
                             {"articulationNames", {"Legato"}}});
        sections.push_back({{"name", "All"}, {"banks", banks}});
        bridge->receiveLibrary(RemoteWorkspaceSnapshot::decode(json({{"sections", sections}}).dump()));
        bridge->mappings().addTracks(std::nullopt);
        if (assigned) bridge->mappings().autoAssign();
        advance(0.1);
    }
    ~Bound() { EventLog::resetSink(); }

    // One tick at `now`; returns the seconds it took.
    double tick() {
        tickStart = std::chrono::steady_clock::now();
        bridge->tick(now);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - tickStart).count();
    }
    void advance(double seconds) {
        now += seconds;
        tick();
        script->pump();
    }
};

// With range(0) more Cubase windows than the project window; the inventory lists 128 windows at most.
void IdleTick(benchmark::State& state) {
    Bound bound("cubase-bridge-idle", 1024, int(state.range(0)));
    int64_t ticks = 0;
    int64_t polls = 0;
    double pollSum = 0;
    for (auto _ : state) {
        // One tick per millisecond of the host's clock; the window poll runs every 0.25 s of it and the
        // script pulses once a second, as a running Cubase does.
        bound.now += 0.001;
        if (++ticks % 1000 == 0) {
            state.PauseTiming();
            bound.script->pump();
            bound.script->pulse();
            state.ResumeTiming();
        }
        const double poll = bound.bridge->nextWindowPoll();
        const double took = bound.tick();
        if (bound.bridge->nextWindowPoll() != poll) {
            pollSum += took;
            ++polls;
        }
    }
    if (!bound.bridge->session().snapshot(bound.now) || !bound.bridge->linkOpen())
        state.SkipWithError("the project was no longer bound");
    // The turns that poll the windows, on their own.
    state.counters["poll_turn_us"] = polls ? pollSum * 1e6 / double(polls) : 0;
}
BENCHMARK(IdleTick)->Arg(0)->Arg(300)->Unit(benchmark::kMicrosecond);

enum class Edit { insert, move, remove, rename };

// The project's list after one edit; `k` makes each edit a new one: the same edit again would be taken as
// a redo from the journal.
std::vector<std::string> edited(std::vector<std::string> names, Edit edit, int64_t k) {
    const auto row = names.begin() + 1 + k % 50;
    switch (edit) {
    case Edit::insert:
        names.insert(names.begin(), "Inserted " + std::to_string(k));
        break;
    case Edit::move: {
        std::string moving = *row;
        names.erase(row);
        names.insert(names.begin() + 499, moving);
        break;
    }
    case Edit::remove:
        names.erase(row);
        break;
    case Edit::rename:
        *row = "Renamed " + std::to_string(k);
        break;
    }
    return names;
}

// The turns from reading the repeated list after an edit until its mapping state is published (its capture
// is published at once, the state once the rows are on the disk), one a millisecond
// of the host's clock: the one that settles the list and follows it (deciding, moving the rows and starting
// their save), the ones that look whether the save has ended, and the one that publishes the new state.
// Between two edits the edit is undone. Only the edit is timed, or with `undoTimed` only its undo, which the
// bridge finds in its journal. "longest_turn_ms" is the longest single turn of all, "slowest_turn_mean_ms"
// the mean of each edit's (or undo's) slowest turn, "until_published_ms" the mean of the turns' time up to
// the one that published the new state, with the wait for the save's job between them.
void settleEdits(benchmark::State& state, const char* folder, Edit edit, bool undoTimed = false) {
    Bound bound(folder, 1023);
    const std::vector<std::string> before = trackNames(1023, false);
    auto offer = [&](const std::vector<std::string>& names) {
        bound.script->publish(names);
        bound.advance(0.3);
        bound.script->publish(names);
        bound.now += 0.3;
    };
    // A disk that stalls a synced save for tens of milliseconds makes the bridge wait as long before its
    // next step: the turns allowed cover a stall of most of a second.
    constexpr int turnLimit = 1000;
    // The turns until the offered list's mapping state is published and the history freed, timed when asked
    // (the iteration's timing is paused around it); the slowest turn and the time up to the publication,
    // or nothing when it was not published.
    struct Followed {
        double slowest = 0;
        double untilPublished = 0;
    };
    auto follow = [&](bool timed) -> std::optional<Followed> {
        const int64_t published = bound.states;
        if (timed) state.ResumeTiming();
        Followed followed;
        for (int turn = 0; turn < turnLimit && bound.states == published; ++turn) {
            const bool publishing = bound.states == published;
            const double took = bound.tick();
            followed.slowest = std::max(followed.slowest, took);
            if (publishing) followed.untilPublished += took;
            // While the save's job runs, the host's turns only look whether it has ended: here the wait
            // between them stands for the host's wait for the tablet, timed as wall time.
            const auto waitStart = std::chrono::steady_clock::now();
            if (bound.bridge->mappings().saving()) std::this_thread::sleep_for(std::chrono::microseconds(50));
            if (publishing)
                followed.untilPublished +=
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - waitStart).count();
            bound.now += 0.001;
        }
        if (timed) state.PauseTiming();
        bound.script->pump();
        if (bound.states == published) return std::nullopt;
        return followed;
    };
    int64_t k = 0;
    double longest = 0;
    double slowestSum = 0;
    double untilPublishedSum = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<std::string> after = edited(before, edit, ++k);
        offer(after);
        const std::optional<Followed> editTurn = follow(!undoTimed);
        if (!editTurn || bound.bridge->mappings().live()->size() != after.size()) {
            // With the timing left paused: the library aborts the whole run when it is resumed after an
            // error.
            state.SkipWithError("the edit was not followed and published");
            break;
        }
        offer(before);
        const std::optional<Followed> undoTurn = follow(undoTimed);
        if (!undoTurn || bound.bridge->mappings().live()->size() != before.size()) {
            state.SkipWithError("the undo was not followed and published");
            break;
        }
        const Followed& timed = undoTimed ? *undoTurn : *editTurn;
        longest = std::max(longest, timed.slowest);
        slowestSum += timed.slowest;
        untilPublishedSum += timed.untilPublished;
        state.ResumeTiming();
    }
    const double iterations = double(std::max<int64_t>(state.iterations(), 1));
    state.counters["longest_turn_ms"] = longest * 1000;
    state.counters["slowest_turn_mean_ms"] = slowestSum * 1000 / iterations;
    state.counters["until_published_ms"] = untilPublishedSum * 1000 / iterations;
}

void PublishAfterInsert(benchmark::State& state) {
    settleEdits(state, "cubase-bridge-insert", Edit::insert);
}
BENCHMARK(PublishAfterInsert)->Unit(benchmark::kMillisecond);

// The other edits of the load run: a track moved 450-500 rows down, deleted, renamed.
void PublishAfterEdit(benchmark::State& state, Edit edit) {
    settleEdits(state, "cubase-bridge-edit", edit);
}
BENCHMARK_CAPTURE(PublishAfterEdit, move, Edit::move)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PublishAfterEdit, delete, Edit::remove)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PublishAfterEdit, rename, Edit::rename)->Unit(benchmark::kMillisecond);

// Cubase's undo of an edit that was followed: the bridge finds the list in its journal and restores the
// profile from before the edit.
void PublishAfterUndo(benchmark::State& state, Edit edit) {
    settleEdits(state, "cubase-bridge-undo", edit, true);
}
BENCHMARK_CAPTURE(PublishAfterUndo, insert, Edit::insert)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PublishAfterUndo, move, Edit::move)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PublishAfterUndo, delete, Edit::remove)->Unit(benchmark::kMillisecond);

// Auto Assign from the front end on a 1,024-track project that it leaves every row to confirm: the
// command's turn, its result with every estimate and the republication of the mapping state with them
// included. An orchestral template without exact names (64 candidates a row, 65,536 in all), and 1,024
// tracks and banks sharing eight names (128 a row, 131,072).
std::vector<std::string> templateTracks(std::vector<Bank>& banks) {
    static const char* const instruments[] = {
        "Woodwinds", "Flute", "Piccolo",   "Oboe",   "Clarinet", "Bassoon", "Horn",    "Trumpet",
        "Trombone",  "Tuba",  "Euphonium", "Violin", "Viola",    "Cello",   "Strings", "Percussion"};
    std::vector<std::string> names;
    for (int row = 1; row <= 1024; ++row) {
        std::string name = std::string(instruments[row % 16]) + " " + std::to_string(row);
        names.push_back(name + " Legato");
        char uuid[40];
        std::snprintf(uuid, sizeof uuid, "6F9619FF-8B86-D011-B42D-%012X", row);
        banks.push_back({uuid, name});
    }
    return names;
}
std::vector<std::string> repeatedTracks(std::vector<Bank>& banks) {
    std::vector<std::string> names;
    for (int row = 1; row <= 1024; ++row) {
        names.push_back("Audio " + std::to_string(row % 8));
        banks.push_back({"bank-" + std::to_string(row), names.back()});
    }
    return names;
}

// The command with the bound project, its window and the mappings' revision, as the front end sends it.
json guarded(const Bound& bound, json command) {
    const std::optional<WindowsProjectContext> context = bound.bridge->context();
    if (!context) return {};
    command["project"] = context->reference();
    command["window"] = context->windowKey();
    command["revision"] = std::to_string(bound.bridge->mappings().revision());
    return command;
}

// A bridge bound to the tracks, every one a row, none linked, with what adding the rows left to publish
// published.
std::unique_ptr<Bound> unassigned(const std::vector<std::string>& names, const std::vector<Bank>& banks) {
    auto bound = std::make_unique<Bound>("cubase-bridge-auto-assign", names, banks, 0, false);
    for (int turn = 0; turn < 100; ++turn)
        bound->advance(0.001);
    return bound;
}

// Runs the command a millisecond later and then, each once the save that runs has ended, the turns until
// one publishes a mapping state, all timed (the iteration's timing is paused around them); whether the
// state was published. The saves run on a thread of the file layer's while the host's loop goes on, so their
// time is the disk's and is left out.
bool publishedBy(benchmark::State& state, Bound& bound, const json& command) {
    const int64_t published = bound.states;
    bound.now += 0.001;
    state.ResumeTiming();
    bound.bridge->command(command, bound.now);
    state.PauseTiming();
    for (int turn = 0; turn < 10 && bound.states == published; ++turn) {
        if (const MappingStore* store = bound.bridge->mappings().active()) store->waitForJob(60);
        bound.now += 0.001;
        state.ResumeTiming();
        bound.bridge->tick(bound.now);
        state.PauseTiming();
        bound.script->pump();
    }
    return bound.states != published;
}

void AutoAssignCommand(benchmark::State& state, std::vector<std::string> (*make)(std::vector<Bank>&)) {
    std::vector<Bank> banks;
    const std::vector<std::string> names = make(banks);
    // Made and dropped while the timing is paused (the last one after it ended).
    std::unique_ptr<Bound> bound;
    for (auto _ : state) {
        state.PauseTiming();
        bound.reset();
        bound = unassigned(names, banks);
        const json command = guarded(*bound, {{"action", "auto-assign"}, {"request", "a1"}});
        if (command.is_null()) {
            state.SkipWithError("no project window");
            break;
        }
        if (!publishedBy(state, *bound, command) || bound->bridge->mappings().estimates().size() != 1024) {
            state.SkipWithError("the state with every row to confirm was not published");
            break;
        }
        state.ResumeTiming();
    }
}
// After that Auto Assign, the front end confirms one of the estimates from the middle of the list: the
// command's turn, with the link saved and the state republished with the estimates left.
void AcceptEstimateCommand(benchmark::State& state, std::vector<std::string> (*make)(std::vector<Bank>&)) {
    std::vector<Bank> banks;
    const std::vector<std::string> names = make(banks);
    std::unique_ptr<Bound> bound = unassigned(names, banks);
    const json assign = guarded(*bound, {{"action", "auto-assign"}, {"request", "a1"}});
    if (!assign.is_null()) bound->bridge->command(assign, bound->now);
    for (int turn = 0; turn < 100; ++turn)
        bound->advance(0.001);
    if (bound->bridge->mappings().estimates().size() != 1024) {
        state.SkipWithError("Auto Assign left not every row to confirm");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<EstimatedAutoAssignMatch>& estimates = bound->bridge->mappings().estimates();
        const size_t left = estimates.size();
        const EstimatedAutoAssignMatch& estimate = estimates[left / 2];
        const json command = guarded(*bound, {{"action", "accept-estimate"},
                                              {"request", "a2"},
                                              {"indices", {estimate.trackIndex()}},
                                              {"bank", estimate.candidates().front().target().bankUUID}});
        if (!publishedBy(state, *bound, command) ||
            bound->bridge->mappings().estimates().size() != left - 1) {
            state.SkipWithError("the estimate was not confirmed and the state published");
            break;
        }
        state.ResumeTiming();
    }
}

// Both commands on both projects, as "AutoAssignCommand/orchestral template" and so on.
const bool commandsRegistered = [] {
    using Make = std::vector<std::string> (*)(std::vector<Bank>&);
    for (const auto& [project, make] : {std::pair<const char*, Make>{"orchestral template", templateTracks},
                                        std::pair<const char*, Make>{"repeated names", repeatedTracks}}) {
        benchmark::RegisterBenchmark((std::string("AutoAssignCommand/") + project).c_str(), AutoAssignCommand,
                                     make)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
        benchmark::RegisterBenchmark((std::string("AcceptEstimateCommand/") + project).c_str(),
                                     AcceptEstimateCommand, make)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(20);
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
