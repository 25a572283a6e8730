// Output files written unnamed and linked into place once complete, with a hidden-temporary path
// for file systems without O_TMPFILE.
#include "tools/output_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace kestrin::tools {

namespace {

std::string Reason(int code) {
    return std::strerror(code);
}

struct PathParts {
    std::string folder;  // "." when the path has no folder part
    std::string name;
};

PathParts Split(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Writes all of `bytes` to `fd`, retrying short writes and interruptions.
bool WriteAll(int fd, const Bytes& bytes, int* code) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            *code = errno;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The content, then fsync, so the file is on disk before it gets a name.
bool FillAndSync(int fd, const Bytes& bytes, int* code) {
    if (!WriteAll(fd, bytes, code)) {
        return false;
    }
    if (::fsync(fd) != 0) {
        *code = errno;
        return false;
    }
    return true;
}

// A fresh hidden name beside the target: "." NAME "." and six random letters and digits.
std::string HiddenName(const PathParts& parts) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mt19937 random{std::random_device{}()};
    std::string suffix(6, ' ');
    for (char& c : suffix) {
        c = kLetters[random() % (sizeof kLetters - 1)];
    }
    return parts.folder + "/." + parts.name + "." + suffix;
}

// Gives the unnamed file behind fd the name `path`; fails with EEXIST when `path` exists. Through
// /proc/self/fd (any user may do that), else AT_EMPTY_PATH (needs CAP_DAC_READ_SEARCH).
bool LinkUnnamed(int fd, const std::string& path, int* code) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0) {
        *code = errno;
        return false;
    }
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) {
        return true;
    }
    *code = errno;
    return false;
}

// Moves `from` to `to` unless `to` exists. renameat2 does it in one step where the file system
// supports it; a hard link does the same elsewhere; a file system with neither gets a check just
// before the rename.
bool MoveIfAbsent(const std::string& from, const std::string& to, int* code) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        *code = errno;
        return false;
    }
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EXDEV) {
        *code = errno;
        return false;
    }
    struct stat existing;
    if (::lstat(to.c_str(), &existing) == 0) {
        *code = EEXIST;
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        *code = errno;
        return false;
    }
    return true;
}

// Unnamed-file path. Returns 1 when done, 0 on failure (*code set), -1 when the file system has
// no unnamed files and the caller should use a named temporary.
int WriteUnnamed(const PathParts& parts, const std::string& name, const Bytes& bytes, int* code) {
    const int fd = ::open(parts.folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        // EISDIR: a kernel without O_TMPFILE; EOPNOTSUPP: a file system without it.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
            return -1;
        }
        *code = errno;
        return 0;
    }
    bool ok = FillAndSync(fd, bytes, code) && LinkUnnamed(fd, name, code);
    if (::close(fd) != 0 && ok) {
        // The data were synced, so a late close error is reported but the file is complete.
        *code = errno;
        ::unlink(name.c_str());
        ok = false;
    }
    return ok ? 1 : 0;
}

// Named-temporary path: ".NAME.XXXXXX" beside the target, moved to `name` once complete unless
// `name` exists meanwhile; removed on any failure.
bool WriteNamed(const PathParts& parts, const std::string& name, const Bytes& bytes, int* code) {
    std::string temporary = parts.folder + "/." + parts.name + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        *code = errno;
        return false;
    }
    // mkstemp makes the file private; give it the mode any other new file would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool ok = true;
    if (::fchmod(fd, 0666 & ~mask) != 0) {
        *code = errno;
        ok = false;
    }
    ok = ok && FillAndSync(fd, bytes, code);
    if (::close(fd) != 0 && ok) {
        *code = errno;
        ok = false;
    }
    ok = ok && MoveIfAbsent(temporary, name, code);
    if (!ok) {
        ::unlink(temporary.c_str());
    }
    return ok;
}

// Room for one more element without a reallocation at the push, growing geometrically.
template <typename T>
void GrowForOneMore(std::vector<T>& records) {
    if (records.size() == records.capacity()) {
        records.reserve(records.capacity() * 2 + 16);
    }
}

}  // namespace

OutputFiles::~OutputFiles() {
    Undone ignored;
    TakeBackCommit(&ignored);
    RemoveStaged(&ignored);
}

bool OutputFiles::Write(const std::string& path, const Bytes& bytes, bool stage,
                        std::string* error) {
    const PathParts parts = Split(path);
    if (parts.name.empty()) {
        *error = "cannot write '" + path + "': not a file name";
        return false;
    }
    // The record is made, and room for it, before the file exists: once it does, nothing may
    // fail (no allocation either) before the record says the run made it.
    if (stage) {
        GrowForOneMore(staged_);
    } else {
        GrowForOneMore(created_);
    }
    // A staged file is a complete file under a hidden name; a hidden name taken meanwhile by
    // someone else only means another try.
    int code = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        Staged record{stage ? HiddenName(parts) : path, path};
        const std::string& name = record.temporary;
        int done = namedOnly_ ? -1 : WriteUnnamed(parts, name, bytes, &code);
        if (done < 0) {
            done = WriteNamed(parts, name, bytes, &code) ? 1 : 0;
        }
        if (done == 1) {
            if (stage) {
                staged_.push_back(std::move(record));
            } else {
                created_.push_back(std::move(record.target));
            }
            return true;
        }
        if (!(stage && code == EEXIST)) {
            break;
        }
    }
    *error = code == EEXIST ? "'" + path + "' already exists"
                            : "cannot write '" + path + "': " + Reason(code);
    return false;
}

bool OutputFiles::Create(const std::string& path, const Bytes& bytes, std::string* error) {
    return Write(path, bytes, false, error);
}

bool OutputFiles::Stage(const std::string& path, const Bytes& bytes, std::string* error) {
    return Write(path, bytes, true, error);
}

// Gives the old file at the target a hidden second name (a hard link, or where the file system
// has none a rename), then moves the staged file over the target.
bool OutputFiles::Replace(const Staged& staged, Replaced* done, int* code) {
    done->target = staged.target;
    done->old.clear();
    bool renamedAway = false;
    struct stat existing;
    if (::lstat(staged.target.c_str(), &existing) == 0) {
        const PathParts parts = Split(staged.target);
        for (int attempt = 0; attempt < 100 && done->old.empty(); ++attempt) {
            const std::string name = HiddenName(parts);
            if (::link(staged.target.c_str(), name.c_str()) == 0) {
                done->old = name;
            } else if (errno == EEXIST) {
                continue;  // the hidden name is taken: another try
            } else if (errno == EPERM || errno == ENOTSUP || errno == EXDEV || errno == EMLINK) {
                if (MoveIfAbsent(staged.target, name, code)) {
                    done->old = name;
                    renamedAway = true;
                } else if (*code != EEXIST) {
                    return false;
                }
            } else {
                *code = errno;
                return false;
            }
        }
        if (done->old.empty()) {
            *code = EEXIST;
            return false;
        }
    }
    if (::rename(staged.temporary.c_str(), staged.target.c_str()) != 0) {
        *code = errno;
        if (renamedAway) {
            ::rename(done->old.c_str(), staged.target.c_str());
        } else if (!done->old.empty()) {
            ::unlink(done->old.c_str());
        }
        return false;
    }
    return true;
}

bool OutputFiles::Commit(std::string* error) {
    // A folder cannot be replaced by a file: found before anything moves.
    for (const Staged& next : staged_) {
        struct stat existing;
        if (::lstat(next.target.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
            *error = "cannot replace '" + next.target + "': it is a folder";
            return false;
        }
    }
    replaced_.reserve(replaced_.size() + staged_.size());  // no allocation between moves
    std::size_t moved = 0;
    bool ok = true;
    for (; moved < staged_.size(); ++moved) {
        Replaced done;
        int code = 0;
        if (!Replace(staged_[moved], &done, &code)) {
            *error = "cannot replace '" + staged_[moved].target + "': " + Reason(code);
            ok = false;
            break;
        }
        replaced_.push_back(std::move(done));
    }
    staged_.erase(staged_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(moved));
    return ok;
}

std::vector<std::string> OutputFiles::Keep() {
    std::vector<std::string> failures;
    for (const Replaced& replaced : replaced_) {
        if (!replaced.old.empty() && ::unlink(replaced.old.c_str()) != 0 && errno != ENOENT) {
            const int code = errno;
            failures.push_back("cannot remove '" + replaced.old + "', the old content of '" +
                               replaced.target + "': " + Reason(code));
        }
    }
    replaced_.clear();
    return failures;
}

// The last replaced first, so each target gets back what it held before this commit.
void OutputFiles::TakeBackCommit(Undone* undone) {
    for (auto it = replaced_.rbegin(); it != replaced_.rend(); ++it) {
        if (it->old.empty()) {
            if (::unlink(it->target.c_str()) == 0) {
                ++undone->removed;
            } else if (errno != ENOENT) {
                const int code = errno;
                undone->failures.push_back("cannot remove '" + it->target + "': " + Reason(code));
            }
        } else if (::rename(it->old.c_str(), it->target.c_str()) == 0) {
            ++undone->restored;
        } else {
            const int code = errno;
            undone->failures.push_back("cannot put back the old content of '" + it->target + "' (" +
                                       Reason(code) + "); it is in '" + it->old + "'");
        }
    }
    replaced_.clear();
}

void OutputFiles::RemoveStaged(Undone* undone) {
    for (const Staged& staged : staged_) {
        if (::unlink(staged.temporary.c_str()) != 0 && errno != ENOENT) {
            const int code = errno;
            undone->failures.push_back("cannot remove the temporary file '" + staged.temporary +
                                       "': " + Reason(code));
        }
    }
    staged_.clear();
}

OutputFiles::Undone OutputFiles::Discard() {
    Undone undone;
    TakeBackCommit(&undone);
    RemoveStaged(&undone);
    for (const std::string& path : created_) {
        if (::unlink(path.c_str()) == 0) {
            ++undone.removed;
        } else if (errno != ENOENT) {
            const int code = errno;
            undone.failures.push_back("cannot remove '" + path + "': " + Reason(code));
        }
    }
    created_.clear();
    return undone;
}

bool WriteFileAtomically(const std::string& path, const Bytes& bytes, bool overwrite,
                         std::string* error) {
    OutputFiles files;
    if (!overwrite) {
        return files.Create(path, bytes, error);
    }
    if (!files.Stage(path, bytes, error) || !files.Commit(error)) {
        return false;  // the destructor takes back what the commit did
    }
    files.Keep();  // the new file is in place; an old copy left behind is no failure of the write
    return true;
}

}  // namespace kestrin::tools
