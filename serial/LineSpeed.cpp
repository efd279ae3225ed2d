/*
 * Reads and sets a tty's speed as a plain number through the kernel's termios2 calls.
 */
#include "LineSpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool SetCustomLineSpeed(int fd, int32_t rate)
{
    struct termios2 tio {};
    // Reading first keeps the other line settings, since TCSETS2 writes the whole structure back.
    if (rate <= 0 || ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    // Input speed field 0 makes the input rate follow the output rate.
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    // BOTHER makes the kernel take c_ospeed as the rate.
    tio.c_cflag |= BOTHER;
    tio.c_ospeed = static_cast<speed_t>(rate);
    tio.c_ispeed = static_cast<speed_t>(rate);
    return ioctl(fd, TCSETS2, &tio) == 0;
}

int32_t GetLineSpeed(int fd)
{
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return -1;
    return static_cast<int32_t>(tio.c_ospeed);
}
