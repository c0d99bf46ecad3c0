# Writes the small --zn inputs of the maxFDR golden cases and their --sigma
# matrices: Z = sqrt(N) beta + noise, beta ~ N(0, Omega), noise ~ N(0, Sigma),
# with fixed seeds. Run from this directory: python3 make_zn.py
import random, math, sys
def chol(a):
    n=len(a); l=[[0.0]*n for _ in range(n)]
    for i in range(n):
        for j in range(i+1):
            s=a[i][j]-sum(l[i][k]*l[j][k] for k in range(j))
            l[i][j]=math.sqrt(s) if i==j else s/l[j][j]
    return l
def mvn(l,rng):
    z=[rng.gauss(0,1) for _ in l]
    return [sum(l[i][k]*z[k] for k in range(i+1)) for i in range(len(l))]
def write(path, traits, rows, seed, ns):
    rng=random.Random(seed)
    om=[[1e-3*(1.0 if i==j else 0.3+0.1*((i+j)%3)*(traits<10)) for j in range(traits)] for i in range(traits)]
    sg=[[1.0 if i==j else 0.1 for j in range(traits)] for i in range(traits)]
    lo, ls = chol(om), chol(sg)
    with open(path,'w') as f:
        f.write('ID'+''.join(' Z%d N%d'%(t+1,t+1) for t in range(traits))+'\n')
        for r in range(rows):
            b=mvn(lo,rng); e=mvn(ls,rng)
            f.write('rs%d'%(1000+r))
            for t in range(traits):
                n=ns[t]*(1+0.05*((r+t)%5))
                f.write(' %.6g %g'%(math.sqrt(n)*b[t]+e[t], n))
            f.write('\n')
    with open(path.replace('zn','sigma'),'w') as f:
        for i in range(traits): f.write(' '.join('%g'%sg[i][j] for j in range(traits))+'\n')
write('zn1.txt',1,60,1,[10000])
write('zn2.txt',2,60,2,[10000,9000])
write('zn5.txt',5,60,5,[10000,8000,12000,9000,11000])
write('zn15.txt',15,30,15,[10000]*15)
