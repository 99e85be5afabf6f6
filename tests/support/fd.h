// One owner of a file descriptor: closes it when destroyed, moved but never copied.
#pragma once

class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd();
  Fd(Fd &&other) noexcept;
  Fd &operator=(Fd &&other) noexcept;

  int Get() const { return fd_; }
  int Release();

private:
  int fd_;
};
