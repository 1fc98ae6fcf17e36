// The bookkeeping of one profile's saves, kept beside the profile: the numbers of the changes and how each
// ended, the one save job that runs and what waits for the next, the copies the next save writes besides the
// profile, the profile that a failed replacement of the whole profile puts back, and the exports of the
// profile with the one export job that runs. Exports have a job of their own: an export to a slow place (a
// network share, a removable disk) never holds a save of the profile behind it. It reads and writes no file
// and runs nothing: the store starts each job with what next() or nextExport() hands it, and says how the job
// ended. Used from the store's thread only; a job's own thread sees only what it was given.
#pragma once

#include "Files.hpp"
#include "MappingProfileSnapshot.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ProfileSaves {
public:
    enum class Outcome { pending, saved, failed };

    // A file the next job copies beside the profile before it replaces it.
    struct Copy {
        std::filesystem::path from;
        std::filesystem::path to;
        // The bytes, when they were read already and are the ones to keep.
        std::shared_ptr<const std::string> bytes;
        // Copied only when the bytes do not read as a profile (an unreadable file, which the copy stands
        // for: it is no backup); otherwise always.
        bool onlyUnreadable = false;
        // Asked for by a replacement of the whole profile (a recovery, a replacement ending a block), and
        // dropped with it when its save fails.
        bool ofReplacement = false;
    };
    // A file an export job writes whole with the bytes (the profile as it was when the export was asked),
    // one job after another in the order asked.
    struct Export {
        uint64_t change = 0;
        std::filesystem::path file;
        std::shared_ptr<const std::string> bytes;
    };
    // What one save job writes (the profile, its copies and a recovery's backup), taken when it starts and
    // shared with it.
    struct Job {
        // The last change it writes.
        uint64_t through = 0;
        std::vector<Copy> copies;
        // The backup's bytes that a recovery puts in the file's place: the backup keeps them.
        std::shared_ptr<const std::string> recovered;
        // Whether it carries the replacement that a failure undoes.
        bool replacement = false;
    };
    // The profile and the block before a replacement of the whole profile, put back when its save fails.
    struct Replaced {
        std::shared_ptr<const MappingProfileSnapshot> profile;
        std::optional<std::filesystem::path> blocked;
        // Whether a save found the file unreadable, which set the block (not the opening).
        bool blockedBySave = false;
    };

    // Changes, numbered from 1 in the order they are made.

    uint64_t lastChange() const { return changes_; }
    // A change of the profile, saved by the next job that saves it.
    uint64_t addChange();
    // A change that no job will save, ended at once: saving is blocked (it fails with the failure that
    // stands), or the saves were given up (it fails with their reason).
    uint64_t addUnsaved();
    // An export of the profile's bytes to the file, written by an export job after the exports asked before
    // it, whether or not saving is blocked; its outcome is its own write's.
    uint64_t addExport(std::filesystem::path file, std::shared_ptr<const std::string> bytes);
    // Pending until the job that took the change has ended; failed when that job failed, found the file
    // unreadable, or saving was blocked, when the change came after a failure that no recovery has cleared
    // yet, and when the saves were given up; saved otherwise. An export by its own write alone.
    Outcome outcome(uint64_t change) const;
    // A failed change's sentence: `standing` (the recovery message) while its failure stands, the message
    // a closed failure stood with, or the sentence the failure was recorded with.
    std::optional<std::string> failure(uint64_t change, const std::optional<std::string>& standing) const;

    // Failures.

    // A failure that sets the recovery message: every change from the first whose save has not ended fails
    // with it until closeFailure (a recovery).
    void noteFailure();
    void closeFailure(const std::string& message);
    // How many jobs failed or found the file unreadable.
    uint64_t failedSaves() const { return failedSaves_; }

    // Saves.

    // Whether a change waits for the next save job.
    bool waits() const { return profileWaits_; }
    bool running() const { return static_cast<bool>(job_); }
    // The number of the save job that runs (counted from 1), or nothing.
    std::optional<uint64_t> runningJob() const;
    bool ended() const { return !job_ || job_.ended(); }
    // Waits at most `seconds` for the save job that runs to end; true when none runs.
    bool wait(double seconds) const { return job_.wait(seconds); }
    // What the next save job writes when a change waits and `saveProfile` (saving is not blocked); nothing
    // otherwise. A change that waits is taken either way.
    std::shared_ptr<Job> next(bool saveProfile);
    // Starts the job: `run` writes what `job` holds, on the job's thread.
    void start(std::shared_ptr<Job> job, std::function<void()> run);
    // With no job running and none to start: every change has ended.
    void settleIdle();
    // Takes the end of the save job that has ended: its failure (a thrown error) when it failed.
    std::optional<Files::Error> takeEnd();
    // The job just taken: `profile` saved.
    void saved(std::shared_ptr<const MappingProfileSnapshot> profile);
    // The job just taken failed; `recorded`, when given, is the sentence its changes fail with (none: the
    // failure that noteFailure opened, and then the profile to put back is given when the job carried a
    // replacement). A replacement's own copies go with its failure; a copy another operation asked for
    // before it is still owed before the profile it guards is replaced.
    std::optional<Replaced> failed(const std::optional<std::string>& recorded);
    // Whether a recovery waits that the job just taken did not carry: it stands over that job's failure.
    bool recoveryWaits() const;
    // Leaves the jobs that run to end unwatched and gives every change and export not ended up for good with
    // `reason`; no job starts again.
    void abandon(const std::string& reason);
    bool givenUp() const { return givenUp_.has_value(); }

    // Exports.

    // Whether an export job runs or an export waits for one.
    bool exporting() const { return exportJob_ || !exports_.empty(); }
    // The file of the export whose write has not ended, running or waiting; nothing for any other change.
    std::optional<std::filesystem::path> unwrittenExport(uint64_t change) const;
    // The next export to write, taken from those waiting, when no export job runs.
    std::optional<Export> nextExport();
    // Starts the export's job: `run` writes it, on the job's thread.
    void startExport(Export taken, std::function<void()> run);
    bool exportRuns() const { return static_cast<bool>(exportJob_); }
    bool exportEnded() const { return !exportJob_ || exportJob_.ended(); }
    // Waits at most `seconds` for the export job that runs to end; true when none runs.
    bool waitExport(double seconds) const { return exportJob_.wait(seconds); }
    // Takes the end of the export job that has ended: the export's outcome.
    void takeExportEnd();

    // What the next save job writes besides the profile.

    void addCopy(Copy copy) { copies_.push_back(std::move(copy)); }
    bool copyTo(const std::filesystem::path& to) const;
    void setRecovered(std::shared_ptr<const std::string> bytes) { recovered_ = std::move(bytes); }
    // Keeps the profile before a replacement (the first one's, until its save has ended; one asked while
    // that save runs is then undone to what that save wrote).
    void noteReplacement(Replaced before);

private:
    struct FailedChanges {
        uint64_t from = 0;
        uint64_t through = 0;
        std::string message;
    };
    // The save job's end: its changes ended.
    void close();

    uint64_t changes_ = 0;
    // The last change whose save has ended.
    uint64_t endedThrough_ = 0;
    // The first change counted as failed while the recovery message stands (0: none), and the closed or
    // recorded ranges of failed changes with their sentences.
    uint64_t failedFrom_ = 0;
    std::vector<FailedChanges> failures_;
    uint64_t failedSaves_ = 0;
    std::optional<std::string> givenUp_;
    bool profileWaits_ = false;
    // The exports waiting for their job, in the order asked, and the one whose job runs.
    std::deque<Export> exports_;
    std::optional<Export> exportRunning_;
    Files::SaveJob exportJob_;
    // Every export asked for, by change: whether its write has ended, and its failure.
    struct ExportEnd {
        bool ended = false;
        std::optional<std::string> failure;
    };
    std::map<uint64_t, ExportEnd> exportEnds_;
    std::vector<Copy> copies_;
    std::shared_ptr<const std::string> recovered_;
    std::optional<Replaced> replaced_;
    bool replacedInJob_ = false;
    bool replacedLater_ = false;
    Files::SaveJob job_;
    std::shared_ptr<Job> taken_;
    uint64_t jobsStarted_ = 0;
};
