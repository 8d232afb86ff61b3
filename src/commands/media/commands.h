#pragma once

// Every command body the bridge's table refers to, in one place.
#include "commands/media/file_commands.h"
#include "commands/media/media_commands.h"
#include "commands/media/transfer_commands.h"
