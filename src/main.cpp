#include "control.h"
#include "platform.h"

int main(int argc, char **argv) {
    os_open_standard_streams();
    return vembra_main(argc, argv);
}
