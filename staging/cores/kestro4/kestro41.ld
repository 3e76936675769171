/* Kestro 4.1: the program runs from external flash, data in tightly coupled RAM. */
MEMORY
{
  ITCM (rwx):  ORIGIN = 0x00000000, LENGTH = 512K
  DTCM (rwx):  ORIGIN = 0x20000000, LENGTH = 512K
  FLASH (rwx): ORIGIN = 0x60000000, LENGTH = 7936K
}
ENTRY(ImageVectorTable)
