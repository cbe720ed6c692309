/*
 * Exits with the run's status, or writes its one failure text to standard error and exits 1.
 */
#include <cstdio>
#include <string>

#include "gate/gate.h"

int main(int argc, char** argv, char** envp) {
    auto status = gate::run(gate::invocation_from_process(argc, argv, envp));
    if (status)
        return *status;
    std::string line(status.error());
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
}
