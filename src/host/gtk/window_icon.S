/* The window icon: the product mark as 64 x 64 RGBA pixels, rows from the
   top, made by scripts/make-media.sh. Compiled in as it is, never copied. */
    .section .rodata
    .global talus_window_icon_rgba
    .balign 16
talus_window_icon_rgba:
    .incbin "mark-64.rgba"
talus_window_icon_end:
    .if (talus_window_icon_end - talus_window_icon_rgba) - 16384
    .error "the window icon must be 64 x 64 RGBA: 16384 bytes"
    .endif
    .section .note.GNU-stack,"",@progbits
