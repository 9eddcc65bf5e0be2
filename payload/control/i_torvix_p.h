// The Torvix Player control's identities and its dispatch interface ITorvixP, shared by the server and its tests.
// Interface declaration only; objects implementing it keep their own state and thread rules.
#pragma once

#include <oaidl.h>
#include <windows.h>

#include "iexplorer/ie_names.h"

// The GUID a registry text "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" names, worked out by the compiler, so that each
// identity is written once, as the text the registry holds.
constexpr GUID guidFromText(const char (&text)[39]) {
  // The text's hex digits in order: 8, 4, 4, then 4 and 12 for the eight bytes of Data4.
  auto digit = [](char c) -> unsigned {
    return c >= '0' && c <= '9' ? static_cast<unsigned>(c - '0')
           : c >= 'A' && c <= 'F' ? static_cast<unsigned>(c - 'A' + 10)
                                  : static_cast<unsigned>(c - 'a' + 10);
  };
  auto hex = [&text, &digit](int at, int digits) -> unsigned long {
    unsigned long value = 0;
    for (int i = 0; i < digits; ++i) value = value * 16 + digit(text[at + i]);
    return value;
  };
  return GUID{hex(1, 8),
              static_cast<unsigned short>(hex(10, 4)),
              static_cast<unsigned short>(hex(15, 4)),
              {static_cast<unsigned char>(hex(20, 2)), static_cast<unsigned char>(hex(22, 2)),
               static_cast<unsigned char>(hex(25, 2)), static_cast<unsigned char>(hex(27, 2)),
               static_cast<unsigned char>(hex(29, 2)), static_cast<unsigned char>(hex(31, 2)),
               static_cast<unsigned char>(hex(33, 2)), static_cast<unsigned char>(hex(35, 2))}};
}

inline constexpr CLSID CLSID_TorvixPlayer = guidFromText(TORVIX_CLSID);
inline constexpr IID IID_ITorvixP = guidFromText(TORVIX_INTERFACE);

constexpr char kTorvixPlayerClsidText[] = TORVIX_CLSID;
constexpr char kTorvixPlayerProgId[] = TORVIX_PROGID;
constexpr char kTorvixPlayerIndependentProgId[] = TORVIX_INDEPENDENT_PROGID;
constexpr char kTorvixPlayerName[] = TORVIX_PLAYER_NAME;

// Dispatch ids of ITorvixP's members.
constexpr DISPID kDispIdVersion = 1;

struct ITorvixP : public IDispatch {
  // Property "Version" (read-only): the control's version as "a.b.c.d". The caller frees the string.
  virtual HRESULT STDMETHODCALLTYPE get_Version(BSTR* version) = 0;
};
