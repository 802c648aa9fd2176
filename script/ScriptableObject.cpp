#include "script/ScriptableObject.h"
