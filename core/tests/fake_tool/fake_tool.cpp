// Stands in for an outside extraction program in the external-tool tests. Tools start from their
// open binary, which a "#!" script cannot be, so this binary runs the script beside it named
// "<its own path>.sh" with its arguments; each test writes the behaviour it needs there.
#include <unistd.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::string sh = "sh";
    std::string script = std::string(argv[0]) + ".sh";
    std::vector<char*> args{sh.data(), script.data()};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv("/bin/sh", args.data());
    return 127;
}
