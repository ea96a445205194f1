#pragma once
// The printers' DOS and Windows code pages. Each converts through the platform form
// of the base class, with its number as the Windows code page; they need no table of
// their own. (1256 has no class here: it selects the Arabic converter.)

#include "charsets/CKQTCharacterset.h"

class CP437 : public CKQTCharacterset {};
class CP737 : public CKQTCharacterset {};
class CP775 : public CKQTCharacterset {};
class CP850 : public CKQTCharacterset {};
class CP852 : public CKQTCharacterset {};
class CP855 : public CKQTCharacterset {};
class CP857 : public CKQTCharacterset {};
class CP858 : public CKQTCharacterset {};
class CP860 : public CKQTCharacterset {};
class CP862 : public CKQTCharacterset {};
class CP863 : public CKQTCharacterset {};
class CP865 : public CKQTCharacterset {};
class CP866 : public CKQTCharacterset {};
class CP874 : public CKQTCharacterset {};
class Windows1250 : public CKQTCharacterset {};
class Windows1251 : public CKQTCharacterset {};
class Windows1252 : public CKQTCharacterset {};
class Windows1253 : public CKQTCharacterset {};
class Windows1254 : public CKQTCharacterset {};
class Windows1255 : public CKQTCharacterset {};
class Windows1257 : public CKQTCharacterset {};
class Windows1258 : public CKQTCharacterset {};
