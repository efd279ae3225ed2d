#pragma once
// Line speeds that termios has no B-constant for (7200 bit/s), and the speed
// in force read as a number. Kept apart: the kernel's termios2 header clashes
// with <termios.h>.

#include <cstdint>

// Sets input and output speed of an open tty to any rate; false on failure.
bool SetCustomLineSpeed(int fd, int32_t rate);
// The output speed in force in bit/s, or -1 on failure.
int32_t GetLineSpeed(int fd);
