/* Kestro 3.2 */
MEMORY
{
  FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 256K
  RAM  (rwx) : ORIGIN = 0x1FFF8000, LENGTH = 64K
}
ENTRY(_VectorsFlash)
