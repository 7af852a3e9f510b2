// Writes the seed of pe_resource_fuzz: a small program file that carries resource 201 beside
// an icon, as the tests build it.
#include <cstdio>

#include "tests/support/pe_builder.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string program = PeProgramWithResources({{3, 1, "icon"}, {10, 201, "key"}});
    FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(program.data(), 1, program.size(), f) != program.size()) return 1;
    return std::fclose(f) == 0 ? 0 : 1;
}
