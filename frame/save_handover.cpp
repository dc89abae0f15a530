/*
 * Asks the parent program to accept a save: the descriptor is parsed, one byte sent, and the
 * answer awaited, each failure returning at once.
 */
#include "frame/save_handover.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>

// The descriptor that `named` gives, or -1 when it gives none.
static int descriptor(const char *named)
{
    char *end;
    errno = 0;
    long fd = strtol(named, &end, 10);
    // Overflow shows only in errno, hence the reset above; "7" passes, "" and "7x" give -1.
    if (!*named || *end || errno || fd < 0 || fd > 1 << 20) return -1;
    return static_cast<int>(fd);
}

int hand_over_save()
{
    const char *named = getenv("MIRVO_SAVE_FD");
    if (!named) return 0;
    int fd = descriptor(named);
    if (fd < 0) return EBADF;
    char sent = 'S', answer = 0;
    if (send(fd, &sent, 1, MSG_NOSIGNAL) != 1) return errno ? errno : EPIPE;
    pollfd wait = {fd, POLLIN, 0};
    int ready;
    do ready = poll(&wait, 1, save_handover_wait_ms);
    while (ready < 0 && errno == EINTR);
    if (ready == 0) return ETIMEDOUT;
    ssize_t got = recv(fd, &answer, 1, 0);
    if (got < 0) return errno;
    // Zero bytes means the peer closed without answering.
    if (got == 0) return EPIPE;
    return answer == 'y' ? 0 : save_refused;
}
