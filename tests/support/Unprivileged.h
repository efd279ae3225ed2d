#pragma once
// File modes that deny this test what they say, even as root (as CI runs):
// root takes the file-system uid of nobody for the scope, which the modes
// then bind; another user is bound by them anyway.

#include <sys/fsuid.h>
#include <unistd.h>

class Unprivileged {
  public:
    Unprivileged()
    {
        if (geteuid() != 0)
            return;
        setfsuid(kNobody);
        active_ = setfsuid(static_cast<uid_t>(-1)) == kNobody;
    }
    ~Unprivileged()
    {
        if (active_)
            setfsuid(0);
    }
    Unprivileged(const Unprivileged &) = delete;
    Unprivileged &operator=(const Unprivileged &) = delete;

    // False when root could not give up its rights here: skip the test.
    bool ok() const { return geteuid() != 0 || active_; }

  private:
    static constexpr uid_t kNobody = 65534;
    bool active_ = false;
};
