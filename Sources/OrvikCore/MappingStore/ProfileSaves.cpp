#include "ProfileSaves.hpp"

#include <algorithm>
#include <utility>

uint64_t ProfileSaves::addChange() {
    ++changes_;
    profileWaits_ = true;
    return changes_;
}

uint64_t ProfileSaves::addUnsaved() {
    ++changes_;
    if (givenUp_) failures_.push_back({changes_, changes_, *givenUp_});
    // No job that saves the profile runs while saving is blocked or given up (an export's may: its changes
    // are told apart), so every change before this one has ended too.
    endedThrough_ = changes_;
    return changes_;
}

uint64_t ProfileSaves::addExport(std::filesystem::path file, std::shared_ptr<const std::string> bytes) {
    ++changes_;
    if (givenUp_) {
        exportEnds_[changes_] = {true, *givenUp_};
        return changes_;
    }
    exports_.push_back({changes_, std::move(file), std::move(bytes)});
    exportEnds_[changes_] = {};
    return changes_;
}

ProfileSaves::Outcome ProfileSaves::outcome(uint64_t change) const {
    if (auto found = exportEnds_.find(change); found != exportEnds_.end()) {
        if (!found->second.ended) return Outcome::pending;
        return found->second.failure ? Outcome::failed : Outcome::saved;
    }
    if (change > endedThrough_) return Outcome::pending;
    return failure(change, std::nullopt) ? Outcome::failed : Outcome::saved;
}

std::optional<std::string> ProfileSaves::failure(uint64_t change, const std::optional<std::string>& standing) const {
    if (auto found = exportEnds_.find(change); found != exportEnds_.end()) return found->second.failure;
    if (change > endedThrough_) return std::nullopt;
    for (const FailedChanges& failed : failures_)
        if (change >= failed.from && change <= failed.through) return failed.message;
    if (failedFrom_ != 0 && change >= failedFrom_) return standing.value_or("Mappings could not be saved.");
    return std::nullopt;
}

void ProfileSaves::noteFailure() {
    // The changes before this one whose saves have ended were saved; this job's first change is the next.
    if (failedFrom_ == 0) failedFrom_ = endedThrough_ + 1;
}

void ProfileSaves::closeFailure(const std::string& message) {
    if (failedFrom_ != 0) failures_.push_back({failedFrom_, changes_, message});
    failedFrom_ = 0;
}

std::optional<uint64_t> ProfileSaves::runningJob() const {
    return job_ ? std::optional<uint64_t>(jobsStarted_) : std::nullopt;
}

std::shared_ptr<ProfileSaves::Job> ProfileSaves::next(bool saveProfile) {
    if (!std::exchange(profileWaits_, false) || !saveProfile) return nullptr;
    auto job = std::make_shared<Job>();
    job->through = changes_;
    job->copies = copies_;
    job->recovered = recovered_;
    job->replacement = replaced_.has_value();
    return job;
}

void ProfileSaves::settleIdle() {
    // A change left waiting when a job found the file unreadable (saving now blocked) is never saved.
    if (!job_ && !profileWaits_) endedThrough_ = changes_;
}

void ProfileSaves::start(std::shared_ptr<Job> job, std::function<void()> run) {
    if (job->replacement) replacedInJob_ = true;
    taken_ = std::move(job);
    ++jobsStarted_;
    job_ = Files::SaveJob::start(std::move(run));
}

std::optional<Files::Error> ProfileSaves::takeEnd() { return job_.take(); }

void ProfileSaves::saved(std::shared_ptr<const MappingProfileSnapshot> profile) {
    if (replacedInJob_) {
        // A replacement asked while this one was written is undone to what this job saved.
        if (replacedLater_)
            replaced_ = Replaced{std::move(profile), std::nullopt, false};
        else
            replaced_.reset();
    }
    replacedInJob_ = false;
    replacedLater_ = false;
    // Made: the copies asked for while the job ran stay for the next.
    copies_.erase(copies_.begin(), copies_.begin() + static_cast<std::ptrdiff_t>(taken_->copies.size()));
    if (recovered_ == taken_->recovered) recovered_.reset();
    close();
}

std::optional<ProfileSaves::Replaced> ProfileSaves::failed(const std::optional<std::string>& recorded) {
    ++failedSaves_;
    if (recorded) failures_.push_back({endedThrough_ + 1, taken_->through, *recorded});
    std::optional<Replaced> undone;
    if (replacedInJob_) {
        // Only the replacement's own copies go. Kept queued, a failed recovery's copy would be made again by
        // the next recovery under the same name, over the bytes it may have preserved already.
        auto taken = copies_.begin() + static_cast<std::ptrdiff_t>(taken_->copies.size());
        copies_.erase(std::remove_if(copies_.begin(), taken, [](const Copy& copy) { return copy.ofReplacement; }),
                      taken);
        if (recovered_ == taken_->recovered) recovered_.reset();
        // A recovery that waits stands over the failure, and is undone to the same profile if it fails too.
        if (!recorded) undone = std::exchange(replaced_, std::nullopt);
    }
    replacedInJob_ = false;
    replacedLater_ = false;
    close();
    return undone;
}

bool ProfileSaves::recoveryWaits() const { return recovered_ && recovered_ != taken_->recovered; }

void ProfileSaves::close() {
    endedThrough_ = std::max(endedThrough_, taken_->through);
    taken_.reset();
}

void ProfileSaves::abandon(const std::string& reason) {
    // A SaveJob destroyed before its end is left to end on its own thread; what it writes is its own.
    job_ = Files::SaveJob();
    exportJob_ = Files::SaveJob();
    exportRunning_.reset();
    taken_.reset();
    replacedInJob_ = false;
    replacedLater_ = false;
    profileWaits_ = false;
    exports_.clear();
    for (auto& [change, end] : exportEnds_)
        if (!end.ended) end = {true, reason};
    if (!givenUp_ && endedThrough_ < changes_) failures_.push_back({endedThrough_ + 1, changes_, reason});
    endedThrough_ = changes_;
    givenUp_ = reason;
}

std::optional<std::filesystem::path> ProfileSaves::unwrittenExport(uint64_t change) const {
    if (exportJob_ && exportRunning_->change == change) return exportRunning_->file;
    for (const Export& waiting : exports_)
        if (waiting.change == change) return waiting.file;
    return std::nullopt;
}

std::optional<ProfileSaves::Export> ProfileSaves::nextExport() {
    if (exportJob_ || exports_.empty()) return std::nullopt;
    Export taken = std::move(exports_.front());
    exports_.pop_front();
    return taken;
}

void ProfileSaves::startExport(Export taken, std::function<void()> run) {
    exportRunning_ = std::move(taken);
    exportJob_ = Files::SaveJob::start(std::move(run));
}

void ProfileSaves::takeExportEnd() {
    std::optional<Files::Error> failure = exportJob_.take();
    exportEnds_[exportRunning_->change] = {true, failure ? std::optional<std::string>(failure->what())
                                                         : std::nullopt};
    exportRunning_.reset();
}

bool ProfileSaves::copyTo(const std::filesystem::path& to) const {
    return std::any_of(copies_.begin(), copies_.end(), [&](const Copy& copy) { return copy.to == to; });
}

void ProfileSaves::noteReplacement(Replaced before) {
    if (!replaced_)
        replaced_ = std::move(before);
    else if (replacedInJob_)
        replacedLater_ = true;
}
