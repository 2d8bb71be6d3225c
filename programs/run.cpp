// The client's main program. For now it shows what the client can do on this machine.
#include <cstdio>

int main() {
    std::printf("TessaVo messaging client\n");
    return 0;
}
