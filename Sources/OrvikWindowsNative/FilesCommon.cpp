// The parts of the file facility that std::filesystem serves alike on both platforms.
#include "Files.hpp"

#include "FilesPlatform.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace Files {

std::filesystem::path pathFromUtf8(std::string_view utf8) {
    std::u8string text(utf8.begin(), utf8.end());
    return std::filesystem::path(text);
}

std::string utf8FromPath(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

void createFolders(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) throw Error("Could not create the folder " + utf8FromPath(path) + ": " + error.message());
    if (!std::filesystem::is_directory(path, error))
        throw Error("Could not create the folder " + utf8FromPath(path) + ": a file has that name");
}

std::optional<std::filesystem::path> atomicWriteTarget(const std::filesystem::path& fileName) {
    static constexpr std::string_view marker = ".tmp-";
    static constexpr size_t digits = 16;
    std::string name = utf8FromPath(fileName);
    if (name.size() <= marker.size() + digits) return std::nullopt;
    size_t at = name.size() - digits - marker.size();
    if (name.compare(at, marker.size(), marker) != 0) return std::nullopt;
    for (size_t i = at + marker.size(); i < name.size(); ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return std::nullopt;
    return pathFromUtf8(std::string_view(name).substr(0, at));
}

std::vector<std::filesystem::path> folderEntries(const std::filesystem::path& folder) {
    std::error_code error;
    std::vector<std::filesystem::path> names;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        names.push_back(entry->path().filename());
    if (error) throw Error("Could not list the folder " + utf8FromPath(folder) + ": " + error.message());
    return names;
}

namespace {

// The file layer's own thread: it runs the work left to the background (flushes and replacements made ahead,
// one after another in the order given, so that a replacement given right behind its flush runs as soon as
// the flush has ended; then removals, which wait while writes are queued: freeing a large file's blocks can
// take as long as a synced write). A thread started for each piece cost its caller a tenth of a millisecond,
// twice in every followed edit. It lives as long as the process: work still queued when the process ends is
// left undone, as a detached thread's was.
class Background {
public:
    // Queues `work`, a write's when `write` and a removal's otherwise; false, having queued nothing, when the
    // system has no thread to spare: the caller then does the work itself.
    static bool run(std::function<void()> work, bool write) { return the().queue(std::move(work), write); }

private:
    Background() { platform::aroundFork(&forking, &forked, &forkedChild); }

    static Background& the() {
        // Never destroyed: its thread may still be running when the process ends.
        static Background* const background = new Background;
        return *background;
    }
    // A fork's child has none of its parent's threads: it starts its own, with nothing queued (what is
    // queued is the parent's to do). The queue is held across the fork, so that the child's is whole; the
    // condition is made anew, as the parent's thread may have been waiting on it.
    static void forking() { the().lock_.lock(); }
    static void forked() { the().lock_.unlock(); }
    static void forkedChild() {
        Background& background = the();
        std::construct_at(&background.ready_);
        background.started_ = false;
        background.writes_.clear();
        background.removals_.clear();
        background.lock_.unlock();
    }

    bool queue(std::function<void()> work, bool write) {
        std::lock_guard guard(lock_);
        if (!started_) {
            try {
                std::thread([this] { serve(); }).detach();
            } catch (const std::system_error&) {
                return false;
            }
            started_ = true;
        }
        (write ? writes_ : removals_).push_back(std::move(work));
        ready_.notify_one();
        return true;
    }

    [[noreturn]] void serve() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock guard(lock_);
                ready_.wait(guard, [this] { return !writes_.empty() || !removals_.empty(); });
                std::deque<std::function<void()>>& next = writes_.empty() ? removals_ : writes_;
                work = std::move(next.front());
                next.pop_front();
            }
            work();
        }
    }

    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> writes_;
    std::deque<std::function<void()>> removals_;
    bool started_ = false;
};

} // namespace

// A flush begun by flushAhead, or a replacement begun by replaceAhead, as work on the file layer's thread:
// what that work shares with its prepared write.
struct PreparedWrite::Job {
    std::mutex lock;
    std::condition_variable end;
    bool ended = false;
    // The prepared write was given up meanwhile: the thread removes the temporary file once it is done
    // with it (Windows cannot remove a file that another handle holds open).
    bool abandoned = false;
    std::optional<Error> failure;

    // Runs `work` on the file layer's thread (not when it cannot be started: false), recording its end and
    // its failure; `ended` runs under the lock once it has ended.
    template <typename Work, typename Ended>
    static bool start(const std::shared_ptr<Job>& job, Work work, Ended ended) {
        return Background::run(
            [job, work = std::move(work), ended = std::move(ended)] {
                std::optional<Error> failure;
                try {
                    work();
                } catch (const Error& error) {
                    failure = error;
                } catch (const std::exception& error) {
                    failure = Error(std::string("Could not write the file: ") + error.what());
                }
                std::lock_guard guard(job->lock);
                job->ended = true;
                job->failure = std::move(failure);
                ended(*job);
                job->end.notify_all();
            },
            true);
    }
    bool running() {
        std::lock_guard guard(lock);
        return !ended;
    }
    // Whether it has ended, waiting for that when `wait`; once it has, its failure goes to `taken`.
    bool take(bool wait, std::optional<Error>& taken) {
        std::unique_lock guard(lock);
        if (!ended && !wait) return false;
        end.wait(guard, [this] { return ended; });
        taken = std::move(failure);
        return true;
    }
};

PreparedWrite::PreparedWrite(PreparedWrite&& other) noexcept
    : path_(std::exchange(other.path_, {})), temporary_(std::exchange(other.temporary_, {})),
      flushed_(std::exchange(other.flushed_, false)), flushing_(std::move(other.flushing_)),
      replacing_(std::move(other.replacing_)) {}

PreparedWrite& PreparedWrite::operator=(PreparedWrite&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::exchange(other.path_, {});
        temporary_ = std::exchange(other.temporary_, {});
        flushed_ = std::exchange(other.flushed_, false);
        flushing_ = std::move(other.flushing_);
        replacing_ = std::move(other.replacing_);
    }
    return *this;
}

PreparedWrite::~PreparedWrite() {
    discard();
}

void PreparedWrite::discard() noexcept {
    if (temporary_.empty()) return;
    // A replacement under way is left to end on its thread: the temporary file takes the file's name, or
    // the failed replacement removes it.
    bool removed = replacing_ != nullptr;
    replacing_.reset();
    if (std::shared_ptr<Job> flushing = std::exchange(flushing_, nullptr)) {
        std::lock_guard guard(flushing->lock);
        flushing->abandoned = !flushing->ended;
        removed = removed || flushing->abandoned;
    }
    // A temporary file that cannot be removed now is one that the file's owner removes when it next opens it.
    std::error_code ignored;
    if (!removed) std::filesystem::remove(temporary_, ignored);
    temporary_.clear();
    path_.clear();
    flushed_ = false;
}

bool PreparedWrite::flushing() const {
    return flushing_ && flushing_->running();
}

bool PreparedWrite::replacing() const {
    return replacing_ && replacing_->running();
}

bool PreparedWrite::endReplacement(bool wait) {
    std::optional<Error> failure;
    if (!replacing_->take(wait, failure)) return false;
    replacing_.reset();
    temporary_.clear();
    path_.clear();
    flushed_ = false;
    if (failure) throw *failure;
    return true;
}

bool PreparedWrite::endFlush(bool wait) {
    std::optional<Error> failure;
    if (!flushing_->take(wait, failure)) return false;
    flushing_.reset();
    if (failure) {
        discard();
        throw *failure;
    }
    flushed_ = true;
    return true;
}

PreparedWrite writeAhead(const std::filesystem::path& path, std::string_view bytes) {
    PreparedWrite write;
    write.temporary_ = platform::writeTemporary(path, bytes);
    write.path_ = path;
    return write;
}

void flush(PreparedWrite& write) {
    if (!write) throw Error("Could not write the file: nothing was written ahead for it");
    if (write.replacing_) {
        write.endReplacement(true);
        return;
    }
    if (write.flushed_) return;
    if (write.flushing_) {
        write.endFlush(true);
        return;
    }
    try {
        platform::flushTemporary(write.temporary_, write.path_);
    } catch (const Error&) {
        write.discard();
        throw;
    }
    write.flushed_ = true;
}

bool flushAhead(PreparedWrite& write) {
    if (!write) throw Error("Could not write the file: nothing was written ahead for it");
    if (write.flushed_) return true;
    if (write.flushing_) return write.endFlush(false);
    auto flushing = std::make_shared<PreparedWrite::Job>();
    const std::filesystem::path& temporary = write.temporary_;
    const bool started = PreparedWrite::Job::start(
        flushing, [temporary, path = write.path_] { platform::flushTemporary(temporary, path); },
        [temporary](PreparedWrite::Job& ended) {
            if (!ended.abandoned) return;
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
        });
    if (!started) {
        flush(write);
        return true;
    }
    write.flushing_ = std::move(flushing);
    return false;
}

void replace(PreparedWrite& write) {
    if (write.replacing_) {
        write.endReplacement(true);
        return;
    }
    flush(write);
    std::filesystem::path temporary = std::exchange(write.temporary_, {});
    std::filesystem::path path = std::exchange(write.path_, {});
    write.flushed_ = false;
    platform::putInPlace(temporary, path);
}

bool replaceAhead(PreparedWrite& write) {
    if (write.replacing_) return write.endReplacement(false);
    // Begun here if it was not (or done here when no thread is to be had).
    if (!write.flushed_ && !write.flushing_) flushAhead(write);
    // A flush still under way ends before the replacement begins, on the same thread: the replacement takes
    // its failure (the prepared write having been emptied) or puts the flushed bytes in place.
    auto replacing = std::make_shared<PreparedWrite::Job>();
    const bool started = PreparedWrite::Job::start(
        replacing,
        [flushing = write.flushing_, temporary = write.temporary_, path = write.path_] {
            if (flushing) {
                std::optional<Error> failure;
                flushing->take(true, failure);
                if (failure) {
                    std::error_code ignored;
                    std::filesystem::remove(temporary, ignored);
                    throw *failure;
                }
            }
            platform::putInPlace(temporary, path);
        },
        [](PreparedWrite::Job&) {});
    if (!started) {
        replace(write);
        return true;
    }
    // The flush is the replacement's now: a write given up meanwhile leaves both to end.
    write.flushing_.reset();
    write.replacing_ = std::move(replacing);
    return false;
}

void removeInBackground(const std::filesystem::path& path) {
    auto removal = [path] {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    };
    if (!Background::run(removal, false)) removal();
}

void remove(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error) throw Error("Could not remove " + utf8FromPath(path) + ": " + error.message());
}

} // namespace Files
