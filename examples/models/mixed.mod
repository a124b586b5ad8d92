MODEL > Mixed
ENDOG >
  x 2 _DATA
  y _NOTD
  z 1 _DTRM
EQUATION > xeq
EQTYPE > STOCH
EQ > x - a*LAG(x,2) = (b + c)*(LAG(y) - 2*LEAD(z,2)) + (-2)^2*d*ELAG(x)
EQUATION > yeq
EQTYPE > IMPOSED
EQ > y/a = LEAD(y) * b^2 - c/d*ELAG(z,2)
EQUATION > zeq
EQ > -z = -(a - 1.5)*x + 0.25*LEAD(x,1)
END
