#pragma once
// kt52m-cli calibrate: a channel's offset from a reference thermometer in the
// same bath, by the rule the window's assistant uses (protocol/calibration.h).

#include "ModuleClient.h"
#include "Options.h"

#include <istream>
#include <ostream>

// Reads the module's ID, the channel's offset and inv.samples samples, plans
// the new offset, writes it with inv.yes or when the user says y on in (asked
// only when `ask`: standard input is a terminal), reads it back, samples again
// and prints PASS or FAIL; unwritten, NOT WRITTEN and kNotWritten. Logs the
// calibration in the user's data folder.
int CalibrateCommand(ModuleClient &client, const Invocation &inv, std::istream &in, bool ask, std::ostream &out,
                     std::ostream &err);
