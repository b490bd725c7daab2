// The thread word's read from a TLS slot past the 64 in the TEB (a process
// that used them up before the library loaded): TlsGetValue there, with the
// thread's last error kept as a write must keep it.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "platform/thread_word.h"

namespace quvane {
namespace {

TEST(ThreadWordWin32, ExpansionSlotReadGivesTheValueAndKeepsTheLastError) {
  std::vector<DWORD> taken;
  DWORD index = TLS_OUT_OF_INDEXES;
  while ((index = TlsAlloc()) != TLS_OUT_OF_INDEXES && index < platform::kTebTlsSlots) taken.push_back(index);
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
  int value = 0;
  ASSERT_TRUE(TlsSetValue(index, &value));
  SetLastError(1234);
  EXPECT_EQ(platform::ThreadWordOfExpansionSlot(index), reinterpret_cast<uintptr_t>(&value));
  EXPECT_EQ(GetLastError(), 1234u);
  EXPECT_EQ(platform::ThreadWordOfExpansionSlot(TLS_OUT_OF_INDEXES), 0u);
  TlsFree(index);
  for (DWORD t : taken) TlsFree(t);
}

}  // namespace
}  // namespace quvane
