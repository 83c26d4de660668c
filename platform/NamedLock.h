// SPDX-License-Identifier: MIT
// A lock that processes of the same user agree on by name: a lock file of that name in the
// user's runtime folder, held with flock. The kernel drops it with the last open file of the
// holder, so a crashed holder never leaves a stale lock behind.
//
// Every acquisition opens its own file description, so a second acquisition of a held name
// fails as "held" even inside the process that holds it, and failing never disturbs the
// holder.
//
// Only the process that took a lock gives it up. The descriptor is closed on exec; a child
// forked without exec shares it, and there neither Release nor the destructor touches the
// lock (an flock belongs to the file description, which the parent still holds).
#pragma once

#include <memory>
#include <string>

namespace platform {

enum class NamedLockOutcome {
  Taken,          // the lock is ours
  HeldElsewhere,  // another holder (another process, or another acquisition of this one)
  CannotCreate,   // the runtime folder or the lock file could not be made or opened
  Failed,         // the lock call itself failed; errorNumber says why
};

class NamedLock {
 public:
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Tries once, without waiting, to take the lock called name. On Taken *lock holds it; on
  // the other outcomes *lock is left empty and *errorNumber (when given) holds the errno.
  // name must be a plain file name (no '/', not "." or "..").
  static NamedLockOutcome TryAcquire(const std::string& name, std::unique_ptr<NamedLock>* lock,
                                     int* errorNumber = nullptr);

  // Gives the lock up. True when released; false with *errorNumber when the release failed,
  // in which case the lock is still held. In a process other than the one that took the
  // lock: false with EPERM, and the lock stays its owner's.
  bool Release(int* errorNumber = nullptr);
  // True while this process holds the lock through this object.
  bool Held() const;
  // Leaves the lock held until the process ends or runs another program, without this
  // object: for a holder that goes away while its process still relies on the lock.
  void KeepUntilProcessEnds();
  const std::string& Path() const { return m_path; }

  // The folder of the lock files: $XDG_RUNTIME_DIR when set and not empty, else
  // /tmp/chipwright-<uid>, created with mode 0700. A fallback folder that exists but is not
  // a private folder of this user is refused (empty result, *errorNumber set).
  static std::string RuntimeFolder(int* errorNumber = nullptr);

 private:
  NamedLock(int fd, std::string path);
  bool OwnedHere() const;
  int m_fd = -1;
  int m_owner = 0;  // the process that took the lock
  std::string m_path;
};

}  // namespace platform
