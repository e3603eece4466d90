#include "control.h"

int main(int argc, char **argv) {
    return vembra_main(argc, argv);
}
