/*
 * Sets SIGXFSZ to ignored for the whole process; programs started through exec inherit this.
 */
#include "FileSizeSignal.h"

#include <csignal>

namespace kartoteka {

void ignoreFileSizeSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    (void)::sigaction(SIGXFSZ, &ignore, nullptr);
}

} // namespace kartoteka
