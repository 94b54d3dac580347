/*
 * Declares the files value; the source in the linux folder defines it.
 */
#pragma once
int files_value();
