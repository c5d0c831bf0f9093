// The C library routines the firmware may call: printf (the console), sprintf,
// memcpy, memset, memmove, strcmp, strncmp, strcpy. Nothing else of the library
// reaches the target image.
#pragma once
#include <stdio.h>
#include <string.h>
