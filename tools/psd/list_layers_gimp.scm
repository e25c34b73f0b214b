; GIMP's reading of a PSD file's layer tree, for the tests of the files we write (Script-Fu of
; gimp-console-2.10 in batch mode; tools/psd/outside_readers.sh loads it).
; (vx-list-layers IN OUT) writes to OUT the image's width and height, then one line per layer
; from the top of the stack down, a group's children after it, tab-separated: depth (0 at the
; top level), G (group) or L (pixel layer), hidden (0/1), left top width height (of a group: the
; box of its children, as GIMP shows it), name.
(define (vx-list-items port items depth)
  (for-each
    (lambda (item)
      (let ((group (= (car (gimp-item-is-group item)) 1))
            (offsets (gimp-drawable-offsets item)))
        (for-each (lambda (field) (display field port))
                  (list depth "\t" (if group "G" "L") "\t"
                        (if (= (car (gimp-item-get-visible item)) 1) 0 1) "\t"
                        (car offsets) " " (cadr offsets) " "
                        (car (gimp-drawable-width item)) " "
                        (car (gimp-drawable-height item)) "\t"
                        (car (gimp-item-get-name item))))
        (newline port)
        (if group
            (vx-list-items port (vector->list (cadr (gimp-item-get-children item)))
                           (+ depth 1)))))
    items))

(define (vx-list-layers in out)
  (let ((image (car (gimp-file-load RUN-NONINTERACTIVE in in)))
        (port (open-output-file out)))
    (display (car (gimp-image-width image)) port)
    (display " " port)
    (display (car (gimp-image-height image)) port)
    (newline port)
    (vx-list-items port (vector->list (cadr (gimp-image-get-layers image))) 0)
    (close-output-port port)
    (gimp-image-delete image)))
