// A stand-in for the integrated installer core, for tests and the demo run:
// it logs its arguments to the stand-in's control folder and answers a
// scripted plan. It plans nothing and changes nothing.
//
// Script a run with a rule on the words it starts with, for example
//   {"cli": ["--repair"], "stdout": "{\"mode\":\"reinstall\"}\n", "exit_code": 0}
// Without a rule it answers {"mode":"repair"}.

#include "standin/cli.h"
#include "standin/control.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace quillmere::standin;
    std::vector<std::string> args(argv + 1, argv + argc);
    auto entry = cli_run_entry(args);
    entry["program"] = "installer-core";
    append_log(entry);
    if (auto rule = take_rule(Probe { std::nullopt, std::nullopt, std::nullopt, std::nullopt, args }))
        return act_on_cli_rule(*rule);
    write_out(stdout, "{\"mode\":\"repair\"}\n");
    return 0;
}
