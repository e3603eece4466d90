/*
 * Runs os_start before vembra_main, whose return value becomes the process's exit status.
 */
#include "control.h"
#include "os.h"

int main(int argc, char **argv) {
    os_start();
    return vembra_main(argc, argv);
}
