#include "context/config.h"
