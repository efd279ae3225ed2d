#pragma once
// kt52m-cli's commands on one module: read, set, watch and the profiles. Each
// prints its results on out, one message per failure on err
// ("kt52m-cli: ..."), and returns an exit status (ExitStatus.h).

#include "ModuleClient.h"
#include "Options.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

int ReadCommand(ModuleClient &client, const std::vector<ModuleRegister> &registers, bool json,
                std::ostream &out, std::ostream &err);
int SetCommand(ModuleClient &client, const std::vector<Assignment> &assignments, std::ostream &out,
               std::ostream &err);
// Samples until count (0: until SIGINT or SIGTERM), intervalUs apart from the
// first sample on, so the rows do not drift; a sample that overruns skips the
// slots it missed.
int WatchCommand(ModuleClient &client, const std::vector<ModuleRegister> &registers, int64_t intervalUs,
                 long count, std::ostream &out, std::ostream &err);
int ProfileSaveCommand(ModuleClient &client, const std::string &file, std::ostream &out, std::ostream &err);
// Writes the profile's values, then verifies them all; PASS or FAIL last.
int ProfileApplyCommand(ModuleClient &client, const std::vector<Assignment> &profile, std::ostream &out,
                        std::ostream &err);
int ProfileVerifyCommand(ModuleClient &client, const std::vector<Assignment> &profile, std::ostream &out,
                         std::ostream &err);
