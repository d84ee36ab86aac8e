#pragma once

#include "GbkText.h"

// The start-up check of both programs: true when GBK conversion works. Otherwise the operator
// and standard error are told why, and the program must end instead of serving requests it
// would read as empty text.
bool CheckGbkConverter(TGbkEncode encode = ToGbk, TGbkDecode decode = FromGbk);
