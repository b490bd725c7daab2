/* Linked against the installed quvane through pkg-config: the C exports. */
#include <quvane/quvane.h>
#include <stdio.h>

int main(void) {
  const uint32_t before = quvane_iTSC_WaitMicroSeconds_C(0);
  const uint32_t after = quvane_iTSC_WaitMicroSeconds_C(1000);
  printf("processors %d, waited %u us\n", (int)GetTotalNumCPUs__ZANDOVIR_pelwick(), (unsigned)(after - before));
  return 0;
}
