/* Calls a procedure of either calling convention and measures how many
 * argument bytes it removed from the stack.
 *
 *   uint32_t vessory_call_thunk(void* fn, void* block, const void* services,
 *                               uint32_t* argumentBytesRemoved);   (cdecl)
 *
 * ESP is saved in ESI (callee-saved, so any conforming procedure keeps it),
 * the two arguments are pushed and the procedure is called. Afterwards
 * ESP - ESI is -8 when the caller must remove them (__cdecl) and 0 when the
 * procedure did (__stdcall); ESP is restored from ESI either way. The full
 * EAX of the procedure is returned.
 */
        .text
        .globl  _vessory_call_thunk
        .def    _vessory_call_thunk; .scl 2; .type 32; .endef
_vessory_call_thunk:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    8(%ebp), %eax           /* fn */
        movl    12(%ebp), %ecx          /* block */
        movl    16(%ebp), %edx          /* services */
        movl    %esp, %esi              /* saved ESP */
        pushl   %edx                    /* second argument: services */
        pushl   %ecx                    /* first argument: block */
        call    *%eax
        movl    %esp, %ecx
        subl    %esi, %ecx              /* -8 (cdecl) or 0 (stdcall) */
        addl    $8, %ecx                /* bytes the procedure removed */
        movl    %esi, %esp              /* restore the stack either way */
        movl    20(%ebp), %edx
        testl   %edx, %edx
        jz      1f
        movl    %ecx, (%edx)
1:
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
